#pragma once

#include "SorvelCore/Support/Logger.hpp"
#include "SorvelCore/VaultWriter/NoteReplacement.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchFileFacts.hpp"
#include "SorvelCore/WatchFolder/WatchFileOutcome.hpp"
#include "SorvelCore/WatchFolder/WatchFileSource.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// The watch folder's side of putting a grown memo's whole note in the place of its earlier
// part's note: the swap itself is NoteSwap's, shared with the offline queue's flush; this takes
// back an earlier note still queued, completes a swap a stop left half done, and records in the
// ledger where the memo's note now lies. Called on the processor's thread; blocks on the file
// system.
class GrownNoteSwap {
public:
    // The note of an earlier part of a file that grew since.
    struct GrownNote {
        std::string name;
        // The note's SHA-256 as written; it is replaced only while it still has it.
        std::string sha256{};
        // It is in the vault or the offline queue: the whole file's note is written first and
        // then swapped in for it.
        bool replaceAfterWrite = false;
        // It waits in the offline queue, where it is taken back once the whole file's note is
        // written (or replaced in the vault, should a flush have put it there meanwhile).
        bool queued = false;
        // The whole file's note's own name, planned before a stop.
        std::optional<std::string> wholeName{};
        // Where the earlier note is when its user moved or renamed it; else `name` in the notes
        // folder.
        std::optional<std::filesystem::path> place{};
    };

    struct Operations {
        NoteReplacement::Rename rename = NoteReplacement::systemRename;
        // Takes the queued note of that name back while its text has that SHA-256.
        std::function<bool(const std::string& name, const std::string& sha256)> removeFromQueue =
            {};
        // Whether the offline queue holds a note of that name.
        std::function<bool(const std::string& name)> inQueue = {};
        // The digest of the queued note of that name, as the vault gets it once flushed.
        std::function<std::optional<WatchFileDigest>(const std::string& name)> queuedDigest = {};
        // Where notes are searched for and their places told from, for a notes folder.
        std::function<std::filesystem::path(const std::filesystem::path& notesFolder)> root;
        // Told after each step ("planned", "written", "recorded", "swapped").
        std::function<void(std::string_view step)> afterStep = {};
        LogSink log = standardErrorLogSink();
    };

    explicit GrownNoteSwap(Operations operations);

    // Swaps the whole file's new note in for the earlier one when that is still as written;
    // where the note now is, or none when both stay.
    std::optional<std::filesystem::path> replaceEarlier(const WatchFileSource& source,
                                                        const GrownNote& earlier,
                                                        const std::filesystem::path& note,
                                                        const WatchFolderLedger& ledger) const;
    // Takes the queued note of an earlier part back once the whole file's note (`note`, in the
    // vault or queued under that name) is written, while it is still as queued; one that a flush
    // put into the vault meanwhile is replaced there. Where the whole file's note now is when it
    // moved into the earlier note's place, else none.
    std::optional<std::filesystem::path> takeBackQueued(const WatchFileSource& source,
                                                        const GrownNote& earlier,
                                                        const std::filesystem::path& note,
                                                        const WatchFolderLedger& ledger) const;
    // Completes a replacement a stop left after the whole file's note was written (or queued)
    // and records where the note is; an error outcome when that cannot be recorded.
    std::optional<WatchFileOutcome> finish(const WatchFileSource& source,
                                           const WatchFileFacts::Gathered& gathered,
                                           const WatchFolderLedger& ledger) const;
    // The earlier note's place as the record keeps it: relative to the root.
    std::filesystem::path storedPlace(const std::filesystem::path& destination,
                                      const GrownNote& earlier) const;
    void step(std::string_view done) const;

private:
    bool wholeQueued(const std::string& name) const;

    Operations operations_;
    Logger log_;
};

} // namespace sorvel
