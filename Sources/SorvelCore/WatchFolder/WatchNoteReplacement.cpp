/*
 * Carries out decided replacements, most of them as one call of WatchFileImport::hear with the
 * earlier note to replace, or none, and for a joined memo the path of the joined audio. joinRest
 * builds that audio and hands on to replaceEarlier or takeEarlierName. recordEarlierNote and
 * finish go through GrownNoteSwap instead and return an outcome only when they fail, so none tells
 * the caller to go on. The gathered optionals a method needs are dereferenced unchecked: the
 * decision must match the facts passed in.
 */
#include "SorvelCore/WatchFolder/WatchNoteReplacement.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/WatchFolder/ScratchAudioFile.hpp"

#include <utility>

namespace sorvel {

// Only the log sink is taken over; the import, swap and disposal are kept as references and must
// outlive this object.
WatchNoteReplacement::WatchNoteReplacement(LogSink log, const WatchFileImport& import,
                                           const GrownNoteSwap& swap,
                                           const WatchFileDisposal& disposal)
    : log_("WatchFileProcessor", std::move(log)), import_(import), swap_(swap),
      disposal_(disposal) {}

WatchFileOutcome
WatchNoteReplacement::replaceEarlier(const WatchFileSource& source, const Gathered& gathered,
                                     const WatchFolderLedger& ledger,
                                     const std::optional<std::filesystem::path>& joined) const {
    using GrownNote = GrownNoteSwap::GrownNote;
    const auto& name = *gathered.noteName;
    const auto sha256 = gathered.record->noteSha256.value_or("");
    if (gathered.facts.note == WatchFileDecision::Note::moved) {
        // Where the user put it, under the user's name.
        log_("The note " + UnicodeText::repaired(name) + " of an earlier part of " + source.path +
             " is now " + UnicodeText::repaired(gathered.note.path->native()) +
             ", as it was written; the note of the whole file takes its place there.");
        // Name and place both come from where the note was found, not from the record: a note
        // planned as "a.md" and found as "Work/b.md" goes on as name "b.md" with place
        // "Work/b.md". In the unmoved case below, place stays empty and the planned name is used.
        return import_.hear(source, ledger,
                            GrownNote{.name = gathered.note.path->filename().native(),
                                      .sha256 = sha256,
                                      .identity = gathered.record->noteIdentity,
                                      .place = gathered.note.path},
                            joined);
    }
    // The record keeps naming the earlier note until the whole file's note is written, so an
    // import that fails on the way still finds it next time.
    return import_.hear(
        source, ledger,
        GrownNote{.name = name, .sha256 = sha256, .identity = gathered.record->noteIdentity},
        joined);
}

std::optional<WatchFileOutcome>
WatchNoteReplacement::recordEarlierNote(const WatchFileSource& source, const Gathered& gathered,
                                        const WatchFolderLedger& ledger) const {
    try {
        // A false result is reported as a file still being written, an exception as a failed
        // checkpoint; either way the caller gets an error instead of going on to the replacement.
        if (!swap_.recordEarlierNote(source, gathered, ledger))
            return WatchFileOutcome::error(WatchFileDisposal::beingWrittenMessage(source.name));
    } catch (...) {
        return WatchFileOutcome::error("Could not record note-written checkpoint for " +
                                       source.path + ": " +
                                       errorTextForm(std::current_exception()));
    }
    return std::nullopt;
}

WatchFileOutcome WatchNoteReplacement::resume(const WatchFileSource& source,
                                              const Gathered& gathered,
                                              const WatchFolderLedger& ledger) const {
    // Here the earlier note is described by the gathered replacement, while noteName is the name
    // planned for the whole file's note; in replaceEarlier, noteName is the earlier note's own.
    const auto& earlier = *gathered.replacement;
    // Only the last component of the stored place becomes the name ("Work/a.md" gives "a.md"); the
    // place passed on is the gathered one. No joined audio is given, so the source's own bytes are
    // heard.
    return import_.hear(
        source, ledger,
        GrownNoteSwap::GrownNote{.name = std::filesystem::path(earlier.place).filename(),
                                 .sha256 = earlier.sha256,
                                 .identity = earlier.identity,
                                 .wholeName = gathered.noteName,
                                 .place = gathered.replacementPlace});
}

WatchFileOutcome
WatchNoteReplacement::takeEarlierName(const WatchFileSource& source, const Gathered& gathered,
                                      const WatchFolderLedger& ledger,
                                      const std::optional<std::filesystem::path>& joined) const {
    const auto& name = *gathered.noteName;
    log_("The note " + UnicodeText::repaired(name) + " of an earlier part of " + source.path +
         " was deleted; the note of the whole file is written under its name.");
    try {
        // The record goes back to discovered before the old name is planned, and both happen
        // before the import, which is handed the ledger but not the name.
        ledger.recordDiscovered(source.file);
        ledger.recordPlanned(source.file, name);
    } catch (...) {
        // Without the name the whole file's note gets a new one.
    }
    // No earlier note is passed, as the deleted one leaves nothing to replace.
    return import_.hear(source, ledger, std::nullopt, joined);
}

WatchFileOutcome WatchNoteReplacement::joinRest(const WatchFileSource& source,
                                                const Gathered& gathered,
                                                const WatchFolderLedger& ledger,
                                                WholeNote wholeNote) const {
    // Checked before any bytes are joined: a source that changed since it was read would no longer
    // match the facts this action was decided from.
    if (source.settle() != WatchFileSource::State::asRead)
        return WatchFileOutcome::error(WatchFileDisposal::beingWrittenMessage(source.name));
    // Records without a source name fall back to the name of the rest itself; the text serves only
    // the log lines.
    const auto memo = UnicodeText::repaired(gathered.record->sourceName.value_or(source.name));
    // The memo whole again, as its writer wrote it: its first part's bytes, then the rest.
    std::optional<ScratchAudioFile> joined;
    try {
        // The order of the arguments matters: the first part's bytes must come before the rest.
        joined = import_.join(*gathered.firstPart, source.file);
    } catch (...) {
        log_("The rest " + source.path + " of the memo " + memo +
             " could not be joined to its first part: " + errorTextForm(std::current_exception()) +
             ".");
        // A failed join does not end in hearing the rest alone, which would give a note that
        // begins in the middle of the recording.
        return disposal_.setAsideRest(source, gathered);
    }
    log_(source.path + " begins in the middle of its recording: it is the rest of the memo " +
         memo + ", whose first part is still in the Trash; the two are heard as one.");
    // The joined file is held by this function's local, so its path is passed on only to calls
    // that finish hearing it before this function returns.
    if (wholeNote == WholeNote::takesEarlierName)
        return takeEarlierName(source, gathered, ledger, joined->path());
    return replaceEarlier(source, gathered, ledger, joined->path());
}

std::optional<WatchFileOutcome> WatchNoteReplacement::finish(const WatchFileSource& source,
                                                             const Gathered& gathered,
                                                             WatchFileDecision::Verdict verdict,
                                                             const WatchFolderLedger& ledger,
                                                             Swapped& swapped) const {
    try {
        const auto ended = swap_.end(source, gathered, verdict, ledger);
        // `swapped` is written only when the end yields a place and a replacement was gathered;
        // otherwise it keeps what the caller put in. The digest and identity are those gathered
        // before the swap, so they still describe the earlier note.
        if (ended.place && gathered.replacement)
            swapped = {.place = ended.place,
                       .earlier = WatchFileOutcome::ReplacedNote{
                           .sha256 = gathered.replacement->sha256,
                           .identity = gathered.replacement->identity}};
    } catch (...) {
        return WatchFileOutcome::error("Could not record note-written checkpoint for " +
                                       source.path + ": " +
                                       errorTextForm(std::current_exception()));
    }
    return std::nullopt;
}

} // namespace sorvel
