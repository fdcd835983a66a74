#pragma once

#include "SorvelCore/WatchFolder/WatchLedgerState.hpp"

#include <optional>

namespace sorvel {

// What becomes of one watch-folder file, decided from what was found out about it and nothing
// else: no file is read and nothing is written here. The processor gathers the facts and carries
// out the action; the ledger only answers its questions.
struct WatchFileDecision {
    // The file at its path now.
    enum class FileNow {
        present, // holds bytes
        empty,   // zero bytes: a download or a writer that has not begun
        // Bytes that begin in the middle of their container, as the rest of a memo that left
        // does when its writer reopens the name.
        midStream,
        gone, // nothing there any more
    };

    // The bytes there now against what the record says an earlier import read.
    enum class Bytes {
        unknown, // the record holds no digest, or the file cannot be read
        asRecorded,
        grown, // the recorded bytes, and more after them
        other, // anything else: another recording under that name
    };

    // Where the note the record names stands. Gone is concluded only while the vault is there.
    enum class Note {
        none,      // the record names no usable note
        unknown,   // the vault is not there: nothing can be said about it
        asWritten, // in the vault, as it was written
        moved,     // renamed or moved by its user in the vault, still as written
        edited,    // in the vault, changed since it was written
        queued,    // waiting in the offline queue, as queued
        gone,      // in neither, while the vault is there
    };

    // Where the whole file's note stands while it is taking an earlier note's place.
    enum class Whole {
        unwritten, // not written yet
        ownName,   // in the vault under its own name
        queued,    // waiting in the offline queue, whose flush puts it in the earlier note's place
        inPlace,   // already in the earlier note's place: a stop came after the swap
    };

    // Another record of this ledger whose note was written for exactly these bytes.
    enum class SameAudio {
        none,
        noteThere, // its note is in the vault or the queue: these bytes leave with it
        noteGone,  // its note was deleted: these bytes are a memo to import again
        unknown,   // the vault is not there to tell which
    };

    struct Facts {
        // A vault is chosen, so notes have a folder to go to.
        bool notesFolder = true;
        FileNow file = FileNow::present;
        // This ledger's record of the file; none without one.
        std::optional<WatchLedgerState> state{};
        // The recorded identity (device, inode, size, time) still describes the file.
        bool identityMatches = true;
        // The record was finished when its file had left the folder: the file there now arrived
        // since, even as the very file put back.
        bool left = false;
        Bytes bytes = Bytes::unknown;
        Note note = Note::none;
        // The record names an earlier note that the whole file's note is taking the place of;
        // `note` then says where that earlier note stands.
        bool replacing = false;
        Whole whole = Whole::unwritten;
        // A queued earlier note can be taken back as it was queued.
        bool queueTakesBack = false;
        SameAudio sameAudio = SameAudio::none;
        // The bytes of the memo a rest continues are still to be had (in the Trash, or under
        // failed/ for a first part that failed).
        bool firstPartKept = false;
    };

    enum class Action {
        skip,               // finished: nothing to do
        wait,               // not a memo yet, or nothing can be decided: a later pass looks again
        import,             // a new memo: its record starts afresh
        resume,             // the import goes on under the name it planned
        leaveWithNote,      // its note exists: the source goes to the Trash, no second note
        leaveWithSameAudio, // the very bytes of another memo whose note exists: leave with that
        replaceEarlier,     // grown: the whole file's note takes the earlier note's place
        // Grown, and the earlier note was deleted: nothing of it is left to replace, so the whole
        // file's note is written under its name.
        takeEarlierName,
        // A replacement stopped before the whole file's note was written: it is written under
        // the name planned, then swapped in.
        resumeReplacement,
        // The whole file's note is written: how the replacement ends. Swapped in for the
        // earlier note, which is still as written...
        swapWholeIn,
        // ...already in its place, what the swap displaced cleared and the record told where...
        finishSwap,
        // ...left to the offline queue, whose flush puts it there...
        leaveSwapToQueue,
        // ...the earlier note, still queued as queued, taken back out of the queue...
        takeBackEarlier,
        // ...or kept under its own name beside an earlier note that was edited or cannot be
        // taken back from the queue, or in place of one that is gone.
        keepWholeNote,
        keepBoth,   // grown, but the earlier note stays: the whole file gets its own
        finishGone, // the file left the folder: its record is finished
        // The note planned for the bytes an import read was written, but a stop came before
        // that was recorded, and the file grew since: the note is recorded as theirs, and the
        // file is then decided again as grown.
        recordEarlierNote,
        // The rest of a memo that left, which its writer stopped adding to: it can never be
        // heard by itself. Joined to the memo it continues, whose note the whole one replaces,
        joinRest,
        // ...or whose name the whole one takes when that note was deleted...
        joinRestUnderEarlierName,
        // ...or, without that memo's bytes, set aside naming the memo it continues.
        setAsideRest,
        // The rest of a memo whose first part, cut short, could not be heard and lies under
        // failed/: the two are heard as one memo, and the first part leaves failed/.
        joinRestToFailedPart,
    };

    // Why both notes stay, for keepBoth and keepWholeNote; why nothing is done yet, for wait.
    enum class Reason {
        none,
        edited,        // keepBoth, keepWholeNote: the earlier note was changed since it was written
        queuedForGood, // keepBoth, keepWholeNote: the earlier note is queued and cannot be taken
                       // back
        earlierGone,   // keepWholeNote: nothing of the earlier note is left to replace
        noVault,       // wait: no vault is chosen, so no note could be written
        noBytesYet,    // wait: the file is empty
        vaultAway,     // wait: the vault is not there to tell where a note stands
    };

    struct Verdict {
        Action action = Action::wait;
        Reason reason = Reason::none;
        bool operator==(const Verdict&) const = default;
    };

    static Verdict decide(const Facts& facts);
};

} // namespace sorvel
