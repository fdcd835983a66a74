#pragma once

#include "SorvelCore/WatchFolder/WatchFileOutcome.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace sorvel {

// Takes one watch-folder file from wherever its import stopped to a final result. The
// coordinator calls it for one file at a time.
class WatchFileProcessing {
public:
    virtual ~WatchFileProcessing() = default;

    // Blocks until the file is handled; never throws: every failure is an outcome. The caller
    // guarantees the file was eligible and stable when it was chosen. Once `stop` is stopped the
    // import ends early as a meeting's does: a summary still outstanding is left pending in the
    // note, and a transcription not yet finished leaves the file where it is for a later pass.
    virtual WatchFileOutcome process(const std::filesystem::path& file,
                                     const WatchFolderLedger& ledger,
                                     std::stop_token stop = {}) = 0;

    // For a file that is gone from the folder while its record still waits for the end of the
    // import: finishes the record (a memo that left is no claim on its bytes) and gives that
    // import's outcome when its note exists; none when there is nothing to finish. Never throws. A
    // processor that keeps no checkpoints has nothing to finish.
    virtual std::optional<WatchFileOutcome> finishImportOfGoneFile(const std::filesystem::path&,
                                                                   const WatchFolderLedger&) {
        return std::nullopt;
    }

    // Whether the note of that name in the vault is the one written for the file: true when it
    // is shown to be (it is as written, with the SHA-256 `noteSha256`, or it names the file as
    // its source), false when it is shown to be another's, none when there is no such note or
    // no way to tell. Never throws. Another copy's record of the file is weighed on this word.
    virtual std::optional<bool> isNoteOfFile(const std::string& /*noteFilename*/,
                                             const std::filesystem::path& /*file*/,
                                             const std::optional<std::string>& /*noteSha256*/) {
        return std::nullopt;
    }
};

} // namespace sorvel
