#pragma once

#include "SorvelCore/Support/Logger.hpp"
#include "SorvelCore/WatchFolder/GrownNoteSwap.hpp"
#include "SorvelCore/WatchFolder/WatchFileDecision.hpp"
#include "SorvelCore/WatchFolder/WatchFileDisposal.hpp"
#include "SorvelCore/WatchFolder/WatchFileFacts.hpp"
#include "SorvelCore/WatchFolder/WatchFileImport.hpp"
#include "SorvelCore/WatchFolder/WatchFileOutcome.hpp"
#include "SorvelCore/WatchFolder/WatchFileSource.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include <filesystem>
#include <optional>

namespace sorvel {

// Gives a memo that grew since its note was written, or whose rest arrived on its own, one note
// of the whole: heard through WatchFileImport with the earlier note it is to take the place of,
// written under that note's name when the earlier one was deleted, resumed under the name a
// stopped replacement planned, and ended through GrownNoteSwap as decided. Each call carries out
// one decided action on the facts it was decided from; none decides anything itself. Called on
// the processor's thread; blocks (transcription, summary, file I/O).
class WatchNoteReplacement {
public:
    using Gathered = WatchFileFacts::Gathered;

    // What the note of a joined memo does with its first part's note.
    enum class WholeNote {
        replacesEarlier,  // takes its place, as replaceEarlier
        takesEarlierName, // it was deleted: written under its name, as takeEarlierName
    };

    WatchNoteReplacement(LogSink log, const WatchFileImport& import, const GrownNoteSwap& swap,
                         const WatchFileDisposal& disposal);

    // The whole file's note takes the place of the earlier note, wherever its user put it;
    // `joined`: the audio to hear instead of the source's own bytes.
    WatchFileOutcome replaceEarlier(const WatchFileSource& source, const Gathered& gathered,
                                    const WatchFolderLedger& ledger,
                                    const std::optional<std::filesystem::path>& joined = {}) const;
    // The note planned for the bytes an import read is there, though a stop came before it was
    // recorded, and the file grew since: the record now says it was written for those bytes, as
    // it stands, so the whole file's note takes its place. None once recorded; an error when the
    // record cannot be written.
    std::optional<WatchFileOutcome> recordEarlierNote(const WatchFileSource& source,
                                                      const Gathered& gathered,
                                                      const WatchFolderLedger& ledger) const;
    // Writes the whole file's note under the name a stopped replacement planned, then swaps it
    // in for the earlier note.
    WatchFileOutcome resume(const WatchFileSource& source, const Gathered& gathered,
                            const WatchFolderLedger& ledger) const;
    // The earlier note was deleted: the whole file's note is written under its name.
    WatchFileOutcome takeEarlierName(const WatchFileSource& source, const Gathered& gathered,
                                     const WatchFolderLedger& ledger,
                                     const std::optional<std::filesystem::path>& joined = {}) const;
    // The rest of a memo is heard joined to the memo's first part, and its note becomes the
    // note of the whole as `wholeNote` says; set aside when they cannot be joined.
    WatchFileOutcome joinRest(const WatchFileSource& source, const Gathered& gathered,
                              const WatchFolderLedger& ledger, WholeNote wholeNote) const;
    // Where an end put the whole note in the earlier note's place, and what that note was known
    // by; none when it did not.
    struct Swapped {
        std::optional<std::filesystem::path> place{};
        std::optional<WatchFileOutcome::ReplacedNote> earlier{};
    };
    // Ends, as decided, a replacement a stop left after the whole file's note was written. None
    // once it is carried out: what the file now is is decided afresh from new facts; `swapped`
    // then says whether the whole note took the earlier note's place. An error when the record
    // cannot be written.
    std::optional<WatchFileOutcome> finish(const WatchFileSource& source, const Gathered& gathered,
                                           WatchFileDecision::Verdict verdict,
                                           const WatchFolderLedger& ledger, Swapped& swapped) const;

private:
    const Logger log_;
    const WatchFileImport& import_;
    const GrownNoteSwap& swap_;
    const WatchFileDisposal& disposal_;
};

} // namespace sorvel
