#pragma once

#include <string_view>

namespace sorvel {

// What became of the summary in one processing run.
enum class SummaryOutcome {
    summarized,          // a summary was made and rendered into the note
    skippedNoSummarizer, // processing ran without a summarizer
    skippedNoAPIKey,     // no summary configuration, or its API key was empty
    failed,              // the summarizer failed; the note carries a pending summary region
};

inline std::string_view rawValue(SummaryOutcome value) {
    switch (value) {
    case SummaryOutcome::summarized:
        return "summarized";
    case SummaryOutcome::skippedNoSummarizer:
        return "skippedNoSummarizer";
    case SummaryOutcome::skippedNoAPIKey:
        return "skippedNoAPIKey";
    case SummaryOutcome::failed:
        return "failed";
    }
    return "failed";
}

} // namespace sorvel
