#pragma once

#include "SorvelCore/Support/Logger.hpp"
#include "SorvelCore/VaultWriter/NoteReplacement.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchFileFacts.hpp"
#include "SorvelCore/WatchFolder/WatchFileOutcome.hpp"
#include "SorvelCore/WatchFolder/WatchFileSource.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// The watch folder's side of putting a grown memo's whole note in the place of its earlier
// part's note: the swap itself is NoteSwap's, shared with the offline queue's flush. Once the
// whole note is written, WatchFileDecision says how the replacement ends, and each end is one
// call here: swapped in, finished after a stop that came after the swap, left to the queue's
// flush, the earlier note taken back out of the queue, or the whole note kept under its own
// name; `end` carries out the one decided. Each records in the ledger where the memo's note now
// lies, and throws when that record cannot be written. Called on the processor's thread; blocks
// on the file system.
class GrownNoteSwap {
public:
    // The note of an earlier part of a file that grew since, which the whole file's note is
    // written to take the place of.
    struct GrownNote {
        std::string name;
        // The note's SHA-256 as written; it is replaced only while it still has it.
        std::string sha256{};
        // Its identity (NoteIdentity), which finds it also once its user wrote into it.
        std::optional<std::string> identity{};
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
        // The digest of the queued note of that name, as the vault gets it once flushed.
        std::function<std::optional<WatchFileDigest>(const std::string& name)> queuedDigest = {};
        // Told after each step ("planned", "written", "recorded", "swapped"). What it throws
        // ends the file's processing right there, as a stop of the program would: nothing
        // after the step is done, and a later start finishes the replacement.
        std::function<void(std::string_view step)> afterStep = {};
        LogSink log = standardErrorLogSink();
    };

    using Gathered = WatchFileFacts::Gathered;

    // What afterStep threw, carried past the handlers that would otherwise end a replacement
    // left half way at a later pass.
    struct StoppedAfterStep {
        std::exception_ptr thrown;
    };

    // How carrying out a decided end went.
    struct Ended {
        // The replacement is over (false: the queue did not give the earlier note back, so a
        // decision on what the queue now holds ends it).
        bool over = true;
        // Where the memo's note now lies when it took the earlier note's place.
        std::optional<std::filesystem::path> place{};
    };

    // `facts` tells where notes are searched for, and what the file is once its note is written.
    GrownNoteSwap(Operations operations, const WatchFileFacts& facts);

    // Carries out the end `verdict` decided for a replacement whose whole note is written; an
    // action that is no such end leaves everything as it is.
    Ended end(const WatchFileSource& source, const Gathered& gathered,
              WatchFileDecision::Verdict verdict, const WatchFolderLedger& ledger) const;
    // The same, decided from the facts right after an import wrote and recorded the whole note;
    // where the memo's note now lies when it took the earlier note's place. Never throws: a
    // replacement left half way is ended by a later pass, as the record still names it.
    std::optional<std::filesystem::path> endOnceWritten(const WatchFileSource& source,
                                                        const WatchFolderLedger& ledger) const;

    // The note planned for the bytes an import read is there, though a stop came before it was
    // recorded, and the file grew since: the record says it was written for those bytes, as it
    // stands now, so the whole file's note takes its place. False, and nothing written, when the
    // file no longer begins with those bytes; throws when the record cannot be written.
    bool recordEarlierNote(const WatchFileSource& source, const Gathered& gathered,
                           const WatchFolderLedger& ledger) const;
    // The whole note, under its own name, takes the place of the earlier note, which was found
    // as written; where it now lies, or none when the swap found the earlier note changed or
    // gone after all and both stay.
    std::optional<std::filesystem::path> swapIn(const WatchFileSource& source,
                                                const Gathered& gathered,
                                                const WatchFolderLedger& ledger) const;
    // The whole note is in the earlier note's place already: what the swap displaced is cleared
    // and the record told where the note lies.
    std::optional<std::filesystem::path> finishSwap(const WatchFileSource& source,
                                                    const Gathered& gathered,
                                                    const WatchFolderLedger& ledger) const;
    // The whole note waits in the offline queue, which puts it in the earlier note's place at
    // its flush: the record names it as queued, at that place.
    void leaveToQueue(const WatchFileSource& source, const Gathered& gathered,
                      const WatchFolderLedger& ledger) const;
    // Takes the earlier note back out of the offline queue while it is as queued; whether the
    // queue gave it back (nothing is recorded when it did not).
    bool takeBack(const WatchFileSource& source, const Gathered& gathered,
                  const WatchFolderLedger& ledger) const;
    // The whole note stays under its own name, for the reason decided.
    void keepWholeNote(const WatchFileSource& source, const Gathered& gathered,
                       WatchFileDecision::Reason reason, const WatchFolderLedger& ledger) const;

    // The earlier note's place as the record keeps it: relative to the root.
    std::filesystem::path storedPlace(const std::filesystem::path& destination,
                                      const GrownNote& earlier) const;
    void step(std::string_view done) const;

private:
    // Where the earlier note is now, wherever its user put it.
    std::filesystem::path earlierPlace(const Gathered& gathered) const;
    std::optional<std::filesystem::path> swap(const WatchFileSource& source,
                                              const Gathered& gathered,
                                              const WatchFolderLedger& ledger,
                                              bool finishing) const;
    // The record names the whole note under its own name as the memo's note.
    void recordWholeKept(const WatchFileSource& source, const Gathered& gathered,
                         const WatchFolderLedger& ledger) const;

    std::filesystem::path root(const std::filesystem::path& destination) const;

    Operations operations_;
    Logger log_;
    const WatchFileFacts& facts_;
};

} // namespace sorvel
