#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

// How the import of one watch-folder file ended. Compared case by case with equal payloads;
// only the fields of the case carry values, the others stay empty.
//   processed        the note is in the vault (noteURL); the source left the folder.
//   queued           the note is in the offline queue (noteFilename); the source left the folder.
//   cleanupPending   the note exists (noteURL) but strandedAudio could not go to the Trash.
//   failedPreserved  given up for good; the audio now lies in a failed/ folder (preservedURL),
//                    and message says why (empty: no transcript could be produced).
//   error            nothing final happened (message); the file stays for a later scan.
//   waitingForVault  no vault is chosen, so no note could be written: nothing happened, and the
//                    file waits in the folder until one is (message says so, for logs).
//   skippedAlreadyProcessed  the ledger says the file is done or failed.
// A note (processed, queued, cleanupPending) of a memo whose first part failed and was told so
// also names where that part lay under failed/ (joinedPart): the note is of it and its rest.
// A note (processed, cleanupPending) that took the place of an earlier part's note names what
// that note was known by as written (replaced), so that whatever followed it follows this one.
struct WatchFileOutcome {
    enum class Kind {
        processed,
        queued,
        cleanupPending,
        failedPreserved,
        error,
        waitingForVault,
        skippedAlreadyProcessed
    };

    // The earlier note a note took the place of: its SHA-256 as written (lower-case hex) and its
    // identity (NoteIdentity) when known.
    struct ReplacedNote {
        std::string sha256;
        std::optional<std::string> identity = std::nullopt;
        friend bool operator==(const ReplacedNote&, const ReplacedNote&) = default;
    };

    Kind kind = Kind::skippedAlreadyProcessed;
    std::filesystem::path noteURL{};
    std::string noteFilename{};
    std::vector<std::filesystem::path> strandedAudio{};
    std::filesystem::path preservedURL{};
    std::string message{};
    std::filesystem::path joinedPart{};
    std::optional<ReplacedNote> replaced{};

    static WatchFileOutcome processed(std::filesystem::path noteURL);
    static WatchFileOutcome queued(std::string noteFilename);
    static WatchFileOutcome cleanupPending(std::filesystem::path noteURL,
                                           std::vector<std::filesystem::path> strandedAudio);
    static WatchFileOutcome failedPreserved(std::filesystem::path preservedURL,
                                            std::string reason = {});
    static WatchFileOutcome error(std::string message);
    static WatchFileOutcome waitingForVault(std::string message);
    static WatchFileOutcome skippedAlreadyProcessed();

    friend bool operator==(const WatchFileOutcome&, const WatchFileOutcome&) = default;

    // One line naming the case and its payload, for logs and test output.
    std::string description() const;
};

} // namespace sorvel
