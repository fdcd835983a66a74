#pragma once

#include "SorvelApp/Support/NoteHistoryKind.hpp"
#include "SorvelCore/CaptureEngine/SessionStore.hpp"
#include "SorvelCore/WatchFolder/NoteLocator.hpp"
#include "SorvelCore/WatchFolder/WatchLedgerEntry.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

class NoteHistoryStore;

// Makes the note history follow from the durable records of finished work, so a process
// killed between finishing a note and recording it in the history loses nothing: every
// watch-folder ledger record whose import wrote its note ("noteWritten" or "done"), and every
// session whose note was written ("cleanupPending" or "finished"), gets its history record
// when the note is still there (in the notes folder or the offline queue) and the history has
// none for it. A note is looked for wherever its user keeps it (NoteLocator, by what its
// watch-folder record or its session's manifest knows of it: renamed, filed, written into), and
// one the vault's index has not covered yet is recorded too, as it may well be there. Running it
// again records nothing twice: the history keeps one record per note.
class NoteHistoryReconciliation {
public:
    struct Note {
        std::filesystem::path noteURL; // the notes folder joined with the note's name
        NoteHistoryKind kind = NoteHistoryKind::voiceNote;
        double finishedAt = 0; // seconds since 1970: when the finished state was written
        // What finds it, and where it lies when that is not `noteURL`; none: not known.
        std::optional<std::string> identity = std::nullopt;
        std::optional<std::string> sha256 = std::nullopt;
        std::optional<std::filesystem::path> seenAt = std::nullopt;
        friend bool operator==(const Note&, const Note&) = default;
    };

    struct Sources {
        std::optional<std::filesystem::path> ledgerDirectory;
        std::optional<SessionStore> sessions;
        // The notes folder of the vault; none without a vault (nothing is found then).
        std::optional<std::filesystem::path> notesDestination;
        // Whether the offline queue holds a note of that name; empty answers false.
        std::function<bool(const std::string& filename)> noteIsQueued = {};
        // The vault a note may have been renamed or filed in; none: the notes folder alone.
        std::optional<std::filesystem::path> vault = std::nullopt;
        // Whether the vault is there to tell (a bare folder of a drive not mounted is not).
        bool vaultThere = true;
        // The index of the vault's notes, brought up to date by the caller; none: one is made
        // for the call, which reads every note of the vault.
        std::shared_ptr<const VaultNoteIndex> noteIndex = nullptr;
    };

    // The watch folder's records in that folder; unreadable ones are left out. Blocking; any
    // thread; never throws.
    static std::vector<WatchLedgerEntry> ledgerRecords(const std::filesystem::path& directory);

    // The finished notes the records name that still exist. Reads every ledger record and
    // manifest: blocking file I/O, any thread; never throws (unreadable records are skipped).
    static std::vector<Note> finishedNotes(const Sources& sources);

    // Records each note the history lacks, dated when it was finished, and makes a record of
    // the note's file name left where the note no longer is follow it (see
    // NoteHistoryStore::relocate); returns how many records were added or moved. The history
    // store's thread (the GUI thread).
    static int recordMissing(const NoteHistoryStore& history, const std::vector<Note>& notes);
};

} // namespace sorvel
