/*
 * Ends the replacement of an earlier part's note by the note of the whole, grown file, and writes
 * the outcome to the ledger. `end` turns one verdict into one action, while `endOnceWritten`
 * gathers the facts and reaches the verdict itself before calling `end`. Swapping in and finishing
 * share `swap`, which leaves the file work to NoteSwap and then closes the record. Notes and queue
 * entries are changed before the ledger is told, so a stop in between leaves a record that still
 * names the earlier note, and a later pass goes on from there.
 */
#include "SorvelCore/WatchFolder/GrownNoteSwap.hpp"

#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/WatchFolder/NoteSwap.hpp"

#include <utility>

namespace sorvel {

namespace {

// A place as the ledger keeps it.
std::optional<std::string> ledgerForm(const std::optional<std::filesystem::path>& place) {
    if (!place)
        return std::nullopt;
    // The generic form has forward slashes on every platform, so the stored text does not depend
    // on the native separator.
    return place->generic_string();
}

// For log lines only: file operations and the ledger get the path itself, since a repaired name
// might no longer match the file on disk.
std::string shown(const std::filesystem::path& note) {
    return UnicodeText::repaired(note.native());
}

} // namespace

// The log sink is read from `operations_`, as the parameter has been moved from by then; this
// relies on `operations_` being declared before `log_`. `facts` is kept by reference and must
// outlive this object.
GrownNoteSwap::GrownNoteSwap(Operations operations, const WatchFileFacts& facts)
    : operations_(std::move(operations)), log_("WatchFileProcessor", operations_.log),
      facts_(facts) {}

std::filesystem::path GrownNoteSwap::root(const std::filesystem::path& destination) const {
    return facts_.swapRoot(destination);
}

// `over` is false only when the queue refuses to give the earlier note back. An empty `place` with
// `over` true does not say why: the whole note may have been kept under its own name, left to the
// queue, or be waiting until the vault can be searched.
GrownNoteSwap::Ended GrownNoteSwap::end(const WatchFileSource& source, const Gathered& gathered,
                                        WatchFileDecision::Verdict verdict,
                                        const WatchFolderLedger& ledger) const {
    using Action = WatchFileDecision::Action;
    switch (verdict.action) {
    case Action::swapWholeIn:
        return {.place = swapIn(source, gathered, ledger)};
    case Action::finishSwap:
        return {.place = finishSwap(source, gathered, ledger)};
    case Action::leaveSwapToQueue:
        leaveToQueue(source, gathered, ledger);
        break;
    case Action::takeBackEarlier:
        // Flushed meanwhile, or changed since it was queued: what the queue holds now decides.
        if (!takeBack(source, gathered, ledger))
            return {.over = false};
        break;
    case Action::keepWholeNote:
        keepWholeNote(source, gathered, verdict.reason, ledger);
        break;
    default:
        break; // nothing of a replacement to end: a later pass decides
    }
    return {};
}

std::optional<std::filesystem::path>
GrownNoteSwap::endOnceWritten(const WatchFileSource& source,
                              const WatchFolderLedger& ledger) const {
    try {
        // Twice at most: once more only when the queue would not give the earlier note back.
        for (int round = 0; round < 2; ++round) {
            // Gathered anew each round, as the refusal means the first facts are stale. For
            // example, round 0 sees the earlier note queued, but it is flushed before it can be
            // taken back; round 1 can then find it in the vault and swap. A second refusal ends
            // the loop with the record unchanged.
            const auto gathered = facts_.gather(source, ledger);
            const auto ended =
                end(source, gathered, WatchFileDecision::decide(gathered.facts), ledger);
            if (ended.over)
                return ended.place;
        }
    } catch (const StoppedAfterStep&) {
        // Has to stand before the catch-all, which would otherwise swallow the stop that afterStep
        // asked for and let processing go on.
        throw;
    } catch (...) {
        // The record still names the earlier note: a later pass ends the replacement.
    }
    return std::nullopt;
}

// Needs `destination` and `replacement` even when `replacementPlace` is set, because the argument
// of value_or is evaluated either way. With root /vault and a recorded place Memos/a.md, the
// fallback is /vault/Memos/a.md.
std::filesystem::path GrownNoteSwap::earlierPlace(const Gathered& gathered) const {
    return gathered.replacementPlace.value_or(root(*gathered.destination) /
                                              gathered.replacement->place);
}

bool GrownNoteSwap::recordEarlierNote(const WatchFileSource& source, const Gathered& gathered,
                                      const WatchFolderLedger& ledger) const {
    const auto& record = *gathered.record;
    const auto& name = *gathered.noteName;
    const auto& found = gathered.note;
    // The bytes the note was planned for, which the file still begins with.
    const auto read = WatchFileDigest::ofPrefix(source.file, record.audioSize.value_or(0));
    // Only the recorded length is hashed: with 1000 bytes recorded and 1500 in the file now, the
    // first 1000 must match. A failed read or a rewritten beginning returns before anything is
    // logged or recorded.
    if (!read || read->hexadecimal() != record.audioSha256)
        return false;
    // Stays empty for a note still under its planned name in the notes folder. With root /vault
    // and destination /vault/Memos, a.md found in /vault/Old is stored as Old/a.md.
    std::optional<std::string> place;
    if (found.path && gathered.destination)
        if (*found.path != *gathered.destination / name)
            place = ledgerForm(NoteSwap::placeIn(root(*gathered.destination), *found.path));
    // Stands in for the file's digest when no note was found in the vault; without the callback
    // there is none.
    const auto queued = operations_.queuedDigest ? operations_.queuedDigest(name) : std::nullopt;
    log_("The note " + shown(found.path.value_or(name)) + " was written for the first part of " +
         source.path +
         " before a stop; the file grew since, and the note of the whole file takes its place.");
    // The audio digest is that of the prefix, not of the grown file: recording the whole file
    // would claim that the note covers audio it was never written from.
    ledger.recordNoteWritten(
        source.file, {.filename = name,
                      .audioRead = *read,
                      .note = found.path ? WatchFileDigest::ofFile(*found.path) : queued,
                      .noteIdentity = found.path ? NoteIdentity::ofFile(*found.path) : std::nullopt,
                      .notePlace = place});
    return true;
}

std::optional<std::filesystem::path> GrownNoteSwap::swapIn(const WatchFileSource& source,
                                                           const Gathered& gathered,
                                                           const WatchFolderLedger& ledger) const {
    return swap(source, gathered, ledger, false);
}

std::optional<std::filesystem::path>
GrownNoteSwap::finishSwap(const WatchFileSource& source, const Gathered& gathered,
                          const WatchFolderLedger& ledger) const {
    return swap(source, gathered, ledger, true);
}

// Needs the record, replacement, destination and note name to be set. `finishing` changes only the
// log text and whether the "swapped" step is told; NoteSwap gets the same request either way and
// works out from the files what is left to do.
std::optional<std::filesystem::path> GrownNoteSwap::swap(const WatchFileSource& source,
                                                         const Gathered& gathered,
                                                         const WatchFolderLedger& ledger,
                                                         bool finishing) const {
    const auto& earlier = *gathered.replacement;
    const auto top = root(*gathered.destination);
    const auto whole = *gathered.destination / *gathered.noteName;
    const auto place = earlierPlace(gathered);
    // Run also when the swap is over: it clears what an exchange left under the whole note's
    // name.
    const auto swapped =
        NoteSwap(operations_.rename)
            .swap({.root = top,
                   .earlier =
                       NoteSwap::placeIn(top, place).value_or(std::filesystem::path(earlier.place)),
                   .earlierSha256 = earlier.sha256,
                   .earlierIdentity = earlier.identity,
                   .whole = whole,
                   .wholeSha256 = gathered.record->noteSha256.value_or(""),
                   .wholeIdentity = gathered.record->noteIdentity,
                   .index = facts_.noteIndex()});
    using Result = NoteSwap::Result;
    switch (swapped.result) {
    case Result::swapped:
    case Result::renamedOver:
    case Result::alreadyThere:
        // Only these three results reach the recording below, which dereferences `swapped.place`;
        // a result added here must come with a place too.
        break;
    // The swap may have found the note somewhere other than the gathered facts did, so its own
    // place is preferred for the log.
    case Result::earlierEdited:
        log_("The note " + shown(swapped.place.value_or(place)) + " of an earlier part of " +
             source.path +
             " was changed since it was written; it is kept, and the whole file has a note of "
             "its own beside it.");
        recordWholeKept(source, gathered, ledger);
        return std::nullopt;
    case Result::earlierGone:
        log_("The note " + shown(place) + " of an earlier part of " + source.path +
             " was removed before the note of the whole file could take its place; that note "
             "keeps its own name.");
        recordWholeKept(source, gathered, ledger);
        return std::nullopt;
    case Result::notKnownYet:
        // The record still names the replacement: a later pass, once the vault can be
        // searched whole, finds the earlier note rather than leave two.
        log_("The note " + shown(place) + " of an earlier part of " + source.path +
             " could not be looked for in the whole vault yet; its replacement waits.");
        return std::nullopt;
    // Unlike notKnownYet, this closes the record: both notes stay and the replacement is not left
    // waiting for a later pass.
    case Result::failed:
        log_("The note of the whole file " + source.path +
             " could not take the place of the "
             "note " +
             shown(place) + " of its earlier part; both are kept.");
        recordWholeKept(source, gathered, ledger);
        return std::nullopt;
    }
    const auto& now = *swapped.place;
    if (finishing) {
        log_("Completed replacing the note " + shown(now) + " of an earlier part of " +
             source.path + " with the note of the whole file.");
    } else {
        // Told after the names have changed but before the ledger knows. If the callback throws
        // here, the record still names the earlier note, and a later pass comes back through
        // `finishSwap`.
        step("swapped");
        log_("Replaced the note " + shown(now) + " of an earlier part of " + source.path +
             " with a note of the whole file" +
             (swapped.result == Result::renamedOver
                  ? " (this drive cannot exchange two names, so it was checked unchanged and "
                    "renamed over)."
                  : "."));
    }
    // A name its user gave the note finds nothing the pipeline could write again: the record
    // keeps the whole note's own name then, and finds the note by where it lies.
    const auto name =
        WatchFileFacts::usablePlannedName(now.filename().native()).value_or(*gathered.noteName);
    // Digest and identity are read from the file where it lies after the swap, so the record
    // describes the whole note at the earlier note's place.
    ledger.recordReplacementOver(source.file, name, WatchFileDigest::ofFile(now),
                                 ledgerForm(NoteSwap::placeIn(top, now)),
                                 NoteIdentity::ofFile(now));
    return now;
}

// Moves no file. The record pairs the whole note's name with the earlier note's place, which is
// where the flush is to put it; no identity is given, as the note is not in the vault yet.
void GrownNoteSwap::leaveToQueue(const WatchFileSource& source, const Gathered& gathered,
                                 const WatchFolderLedger& ledger) const {
    const auto& name = *gathered.noteName;
    const auto place = earlierPlace(gathered);
    log_("The note of the whole file " + source.path +
         " waits in the offline queue; it takes the place of the note " + shown(place) +
         " of its earlier part once the vault can be written.");
    const auto queued = operations_.queuedDigest ? operations_.queuedDigest(name) : std::nullopt;
    ledger.recordReplacementOver(source.file, name, queued,
                                 ledgerForm(NoteSwap::placeIn(root(*gathered.destination), place)));
}

bool GrownNoteSwap::takeBack(const WatchFileSource& source, const Gathered& gathered,
                             const WatchFolderLedger& ledger) const {
    const auto& earlier = *gathered.replacement;
    // The queue is asked by file name alone, so a recorded place of Memos/a.md becomes a.md.
    const auto name = std::filesystem::path(earlier.place).filename().native();
    bool takenBack = false;
    try {
        // The digest goes along so that a queued text changed since is left alone. A missing
        // callback counts as a refusal, just like a throw.
        takenBack =
            operations_.removeFromQueue && operations_.removeFromQueue(name, earlier.sha256);
    } catch (...) {
        // Not taken back: decided again as a note the queue keeps.
    }
    if (!takenBack)
        return false;
    log_("Took the queued note " + UnicodeText::repaired(name) + " of an earlier part of " +
         source.path +
         " back out of the offline queue; the note of the whole file takes its place.");
    // With the earlier note out of the queue there is no place to take over, so the whole note is
    // recorded under its own name.
    recordWholeKept(source, gathered, ledger);
    return true;
}

void GrownNoteSwap::keepWholeNote(const WatchFileSource& source, const Gathered& gathered,
                                  WatchFileDecision::Reason reason,
                                  const WatchFolderLedger& ledger) const {
    using Reason = WatchFileDecision::Reason;
    const auto place = shown(earlierPlace(gathered));
    const auto whole = UnicodeText::repaired(*gathered.noteName);
    // The reason affects only the log; the record is the same for each. Whatever is neither
    // `edited` nor `queuedForGood` is reported as gone, so a new reason needs its own branch.
    if (reason == Reason::edited)
        log_("The note " + place + " of an earlier part of " + source.path +
             " was changed since it was written; it is kept, and the whole file has a note of its "
             "own beside it.");
    else if (reason == Reason::queuedForGood)
        log_("The queued note " +
             UnicodeText::repaired(
                 std::filesystem::path(gathered.replacement->place).filename().native()) +
             " of an earlier part of " + source.path +
             " could not be taken back as it was queued; it is kept, and the whole file has a "
             "note of its own beside it.");
    else
        log_("The note " + place + " of an earlier part of " + source.path +
             " is gone; the note of the whole file keeps its own name, " + whole + ".");
    recordWholeKept(source, gathered, ledger);
}

void GrownNoteSwap::recordWholeKept(const WatchFileSource& source, const Gathered& gathered,
                                    const WatchFolderLedger& ledger) const {
    // The whole note stays where it was written, so it is not hashed or located again and only its
    // name is passed.
    ledger.recordReplacementOver(source.file, *gathered.noteName, std::nullopt);
}

// The counterpart of `earlierPlace`, which joins the root back on. With root /vault, destination
// /vault/Memos and no place of its own, a note a.md is stored as Memos/a.md; if no place under the
// root can be formed, the bare name is kept.
std::filesystem::path GrownNoteSwap::storedPlace(const std::filesystem::path& destination,
                                                 const GrownNote& earlier) const {
    const auto place = earlier.place.value_or(destination / earlier.name);
    return NoteSwap::placeIn(root(destination), place).value_or(earlier.name);
}

void GrownNoteSwap::step(std::string_view done) const {
    if (!operations_.afterStep)
        return;
    try {
        operations_.afterStep(done);
    } catch (...) {
        // Wrapped in a type of its own so that `endOnceWritten` can tell a requested stop from an
        // ordinary failure; the original exception stays inside for whoever unwraps it.
        throw StoppedAfterStep{std::current_exception()};
    }
}

} // namespace sorvel
