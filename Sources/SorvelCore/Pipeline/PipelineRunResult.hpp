#pragma once

#include "SorvelCore/Summarizer/SummaryOutcome.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

// What a successful pipeline run delivered.
struct PipelineRunResult {
    // The written note, or for a queued note the vault folder joined with its file name.
    std::filesystem::path noteURL;
    // Source audio, then session files, that could not be moved to the Trash and still exist;
    // empty when the cleanup was complete.
    std::vector<std::filesystem::path> strandedAudio;
    // Set only when the note went to the offline queue instead of the vault.
    std::optional<std::string> queuedNoteFilename;
    SummaryOutcome summaryOutcome = SummaryOutcome::skippedNoSummarizer;

    friend bool operator==(const PipelineRunResult&, const PipelineRunResult&) = default;
};

} // namespace sorvel
