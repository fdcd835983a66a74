#pragma once

#include "SorvelCore/Summarizer/AnthropicClient.hpp"
#include "SorvelCore/Summarizer/RetrySleeper.hpp"
#include "SorvelCore/Summarizer/Summarizing.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace sorvel {

// The production summarizer: one Messages API request whose answer is held to a JSON schema.
// The prompts treat transcript and notes strictly as data, ask for the transcript's language
// and, for one shared microphone, forbid attributing statements to people.
//
// Every summary runs as the overall deadline around the transient retry around one attempt
// (build the body, send it, parse the answer). It ends with the summary, the first permanent
// error, the last transient error once the attempts are used up, or timedOut at the deadline.
// An empty API key fails with missingAPIKey before anything is sent or waited for.
//
// Immutable; concurrent summaries share nothing. Each summary runs its attempts on one extra
// thread while the calling thread keeps the deadline. It writes no log line.
class AnthropicSummarizer : public Summarizing {
public:
    using Operation = std::function<SummaryResult(std::stop_token)>;

    // maxAttempts at least 1; the two times finite and not negative (std::invalid_argument
    // otherwise). The application uses 3, 2.0 and 90.0. `sleeper` makes the waits between
    // attempts; the deadline always runs on the steady clock.
    explicit AnthropicSummarizer(AnthropicClient client, int maxAttempts = 3,
                                 double retryCeilingSeconds = 2.0,
                                 double overallDeadlineSeconds = 90.0,
                                 std::shared_ptr<const RetrySleeper> sleeper = defaultSleeper());

    static std::shared_ptr<const RetrySleeper> defaultSleeper();

    const AnthropicClient& client() const { return client_; }
    int maxAttempts() const { return maxAttempts_; }
    double retryCeilingSeconds() const { return retryCeilingSeconds_; }
    double overallDeadlineSeconds() const { return overallDeadlineSeconds_; }

    using Summarizing::summarize;
    // Same as the form below with perChannel.
    SummaryResult summarize(const std::string& transcript,
                            const std::optional<std::string>& personalNotes, SummaryFormat format,
                            const std::optional<std::string>& customInstructions,
                            const std::string& apiKey, const std::string& model,
                            std::stop_token stop = {}) const override;
    SummaryResult summarize(const std::string& transcript,
                            const std::optional<std::string>& personalNotes, SummaryFormat format,
                            const std::optional<std::string>& customInstructions,
                            const std::string& apiKey, const std::string& model,
                            TranscriptSourceMode sourceMode,
                            std::stop_token stop = {}) const override;

    // Runs `operation` and repeats it after network, overloaded and rateLimited failures,
    // maxAttempts times in all. Waits shortBackoff(attempt) after network and overloaded;
    // after rateLimited the Retry-After seconds (shortBackoff when absent), never more than
    // retryCeilingSeconds. Every other error, and the error of the last attempt, comes out
    // unchanged. A stop during a wait ends it at once with CancellationError.
    SummaryResult withTransientRetry(const Operation& operation, std::stop_token stop = {}) const;

    // Races `operation` (on a thread of its own, with a token that is stopped when the race is
    // decided or `stop` is requested) against overallDeadlineSeconds. Returns its result or
    // its error, or fails with timedOut when the deadline passes first (CancellationError when
    // `stop` is requested first). Returns only after the operation has ended.
    SummaryResult withOverallDeadline(const Operation& operation, std::stop_token stop = {}) const;

    // Seconds to wait after a failed attempt: 1.0 after attempt 0, 2.0 after any later one.
    static double shortBackoff(int attempt);

    // The pure parts of a request and of reading its answer. requestBody is the compact JSON
    // text sent; it throws the serializer's error for text that is not UTF-8.
    static std::string requestBody(const std::string& transcript,
                                   const std::optional<std::string>& personalNotes,
                                   SummaryFormat format,
                                   const std::optional<std::string>& customInstructions,
                                   const std::string& model, TranscriptSourceMode sourceMode);
    static std::string systemPrompt(SummaryFormat format,
                                    const std::optional<std::string>& customInstructions,
                                    TranscriptSourceMode sourceMode);
    static std::string_view structureGuidance(SummaryFormat format);
    static std::string_view attributionGuidance(TranscriptSourceMode sourceMode);
    static std::string userContent(const std::string& transcript,
                                   const std::optional<std::string>& personalNotes);
    // The answer's JSON schema as compact JSON text.
    static std::string schema();
    // The bytes of a 2xx answer as a summary; fails with refused or invalidResponse.
    static SummaryResult parse(std::string_view answer);

private:
    double rateLimitedWaitSeconds(std::optional<double> retryAfterSeconds, int attempt) const;

    AnthropicClient client_;
    int maxAttempts_;
    double retryCeilingSeconds_;
    double overallDeadlineSeconds_;
    std::shared_ptr<const RetrySleeper> sleeper_;
};

} // namespace sorvel
