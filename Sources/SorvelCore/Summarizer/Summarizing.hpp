#pragma once

#include "SorvelCore/Summarizer/SummaryFormat.hpp"
#include "SorvelCore/Summarizer/SummaryResult.hpp"
#include "SorvelCore/TranscriptMerge/TranscriptSourceMode.hpp"

#include <optional>
#include <stop_token>
#include <string>

namespace sorvel {

// Makes a meeting summary without the caller knowing how. Every call blocks until the summary
// is made or has failed, and may be made from any thread; an implementation keeps no mutable
// state, so one instance serves concurrent calls.
//
// Any exception may come out; the production summarizer throws SummarizerError. A stop
// requested on `stop` ends the call with CancellationError, or with the failure of the
// exchange it abandoned.
//
// An implementation overrides the first form; it overrides the second too when the recording
// setup matters to it. Derived classes add `using Summarizing::summarize;` so the forms they
// do not override stay visible.
class Summarizing {
public:
    virtual ~Summarizing() = default;

    // `transcript`: the note's transcript lines joined by line feeds; `personalNotes`: the
    // user's typed notes, absent when there are none.
    virtual SummaryResult summarize(const std::string& transcript,
                                    const std::optional<std::string>& personalNotes,
                                    SummaryFormat format,
                                    const std::optional<std::string>& customInstructions,
                                    const std::string& apiKey, const std::string& model,
                                    std::stop_token stop = {}) const = 0;

    // `sourceMode` says whether the tracks hold different speakers or one shared microphone
    // heard everyone. By default it is ignored and the first form runs with the same arguments.
    virtual SummaryResult
    summarize(const std::string& transcript, const std::optional<std::string>& personalNotes,
              SummaryFormat format, const std::optional<std::string>& customInstructions,
              const std::string& apiKey, const std::string& model, TranscriptSourceMode sourceMode,
              std::stop_token stop = {}) const {
        (void)sourceMode;
        return summarize(transcript, personalNotes, format, customInstructions, apiKey, model,
                         std::move(stop));
    }

    // The first form with no personal notes.
    SummaryResult summarize(const std::string& transcript, SummaryFormat format,
                            const std::optional<std::string>& customInstructions,
                            const std::string& apiKey, const std::string& model,
                            std::stop_token stop = {}) const {
        return summarize(transcript, std::nullopt, format, customInstructions, apiKey, model,
                         std::move(stop));
    }
};

} // namespace sorvel
