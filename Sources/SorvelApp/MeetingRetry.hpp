#pragma once

#include "SorvelApp/Panel/RetryUIResult.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelCore/Contracts/Clock.hpp"
#include "SorvelCore/Summarizer/Summarizing.hpp"
#include "SorvelCore/Summarizer/SummaryFormat.hpp"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

class BackgroundWorkers;

// The panel's note work over the vault: re-summarizing one note in place, checking whether a
// note can be re-summarized, and listing the notes whose summary is still pending. Settings are
// read when each call runs, never at construction, so a change in Settings applies at once.
//
// GUI thread for every call; retry runs the blocking file and network work on a worker and
// resumes on the GUI thread. canSummarize and pendingScan read files on the calling thread.
class MeetingRetry {
public:
    // A fresh summarizer for one run. May throw; that retry then fails.
    using SummarizerFactory = std::function<std::shared_ptr<const Summarizing>()>;

    struct Dependencies {
        std::shared_ptr<AppSettingsStore> settings;
        // Required: the environment's endpoint (AnthropicEndpoint::makeSummarizer).
        SummarizerFactory makeSummarizer;
        // Null: the system clock; its time becomes the note's update time.
        std::shared_ptr<const Clock> clock = nullptr;
        // Null: workers of its own.
        std::shared_ptr<BackgroundWorkers> workers = nullptr;
    };

    explicit MeetingRetry(Dependencies dependencies);

    // Re-summarizes the note with the given format, instructions (passed on unchanged) and key,
    // and the summary model and personal-notes choice of the settings. Never throws: every
    // failure is a RetryUIResult with MeetingProcessing::retryFailureMessage's text.
    QCoro::Task<RetryUIResult> retry(std::filesystem::path noteURL, SummaryFormat format,
                                     std::optional<std::string> customInstructions,
                                     std::string apiKey) const;
    // UTF-8 text, an intact note, a transcript block and a replaceable summary region.
    // Nothing is sent.
    bool canSummarize(const std::filesystem::path& noteURL) const;
    // The pending notes of the notes destination in the scanner's order; none without one.
    std::vector<std::filesystem::path> pendingScan() const;

private:
    std::shared_ptr<AppSettingsStore> settings_;
    SummarizerFactory makeSummarizer_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<BackgroundWorkers> workers_;
};

} // namespace sorvel
