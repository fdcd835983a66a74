#include "SorvelCore/WatchFolder/GrownNoteSwap.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/WatchFolder/NoteSwap.hpp"

#include <utility>

namespace sorvel {

namespace {

bool noteFileAt(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(file, error);
}

// A place as the ledger keeps it.
std::optional<std::string> ledgerForm(const std::optional<std::filesystem::path>& place) {
    if (!place)
        return std::nullopt;
    return place->generic_string();
}

} // namespace

GrownNoteSwap::GrownNoteSwap(Operations operations)
    : operations_(std::move(operations)), log_("WatchFileProcessor", operations_.log) {}

std::optional<WatchFileOutcome> GrownNoteSwap::finish(const WatchFileSource& source,
                                                      const WatchFileFacts::Gathered& gathered,
                                                      const WatchFolderLedger& ledger) const {
    const auto& earlier = *gathered.replacement;
    const auto& folder = *gathered.destination;
    const auto root = operations_.root(folder);
    const auto whole = folder / *gathered.noteName;
    auto place = gathered.replacementPlace.value_or(root / earlier.place);
    std::filesystem::path now = place; // the swap was over before the stop
    // A whole note handed to the queue is known by the text queued, and lies where the earlier
    // note is once flushed.
    std::optional<WatchFileDigest> queued;
    if (!noteFileAt(whole) && wholeQueued(*gathered.noteName)) {
        if (operations_.queuedDigest)
            queued = operations_.queuedDigest(*gathered.noteName);
        // Handed to the offline queue, which puts it in the earlier note's place at its flush.
        log_("The note of the whole file " + source.path +
             " waits in the offline queue; it takes "
             "the place of the note " +
             UnicodeText::repaired(place.native()) +
             " of its earlier part once the vault can be written.");
        try {
            ledger.recordReplacementOver(source.file, whole.filename().native(), queued,
                                         ledgerForm(NoteSwap::placeIn(root, place)));
        } catch (...) {
            return WatchFileOutcome::error("Could not record note-written checkpoint for " +
                                           source.path + ": " +
                                           errorTextForm(std::current_exception()));
        }
        return std::nullopt;
    } else if (noteFileAt(whole)) {
        const auto written = gathered.record->noteSha256;
        const auto swapped =
            NoteSwap(operations_.rename)
                .swap({.root = root,
                       .earlier = NoteSwap::placeIn(root, place)
                                      .value_or(std::filesystem::path(earlier.place)),
                       .earlierSha256 = earlier.sha256,
                       .whole = whole,
                       .wholeSha256 = written.value_or("")});
        using Result = NoteSwap::Result;
        if (swapped.place && swapped.result != Result::earlierEdited) {
            place = *swapped.place;
            now = place;
        } else {
            now = whole;
            log_("The note " + UnicodeText::repaired(place.native()) + " of an earlier part of " +
                 source.path +
                 " was changed or removed before the note of the whole file could take its "
                 "place; both are kept.");
        }
    }
    if (now == place)
        log_("Completed replacing the note " + UnicodeText::repaired(place.native()) +
             " of an earlier part of " + source.path + " with the note of the whole file.");
    try {
        ledger.recordReplacementOver(source.file, now.filename().native(),
                                     WatchFileDigest::ofFile(now),
                                     ledgerForm(NoteSwap::placeIn(root, now)));
    } catch (...) {
        return WatchFileOutcome::error("Could not record note-written checkpoint for " +
                                       source.path + ": " +
                                       errorTextForm(std::current_exception()));
    }
    return std::nullopt;
}

std::filesystem::path GrownNoteSwap::storedPlace(const std::filesystem::path& destination,
                                                 const GrownNote& earlier) const {
    const auto place = earlier.place.value_or(destination / earlier.name);
    return NoteSwap::placeIn(operations_.root(destination), place).value_or(earlier.name);
}

void GrownNoteSwap::step(std::string_view done) const {
    if (operations_.afterStep)
        operations_.afterStep(done);
}

bool GrownNoteSwap::wholeQueued(const std::string& name) const {
    return operations_.inQueue && operations_.inQueue(name);
}

std::optional<std::filesystem::path>
GrownNoteSwap::replaceEarlier(const WatchFileSource& source, const GrownNote& earlier,
                              const std::filesystem::path& note,
                              const WatchFolderLedger& ledger) const {
    const auto folder = note.parent_path();
    const auto wholeDigest = WatchFileDigest::ofFile(note);
    const auto swapped = NoteSwap(operations_.rename)
                             .swap({.root = operations_.root(folder),
                                    .earlier = storedPlace(folder, earlier),
                                    .earlierSha256 = earlier.sha256,
                                    .whole = note,
                                    .wholeSha256 = wholeDigest ? wholeDigest->hexadecimal() : ""});
    using Result = NoteSwap::Result;
    const auto shown = UnicodeText::repaired(
        swapped.place.value_or(earlier.place.value_or(folder / earlier.name)).native());
    if (!swapped.place || swapped.result == Result::earlierEdited) {
        log_("The note " + shown + " of an earlier part of " + source.path +
             (swapped.result == Result::earlierEdited
                  ? " was changed since it was written"
                  : " was moved or removed since it was written") +
             "; it is kept, and the whole file has a note of its own beside it.");
        try {
            ledger.recordReplacementOver(source.file, note.filename().native(), std::nullopt);
        } catch (...) {
            // A later pass finds the replacement unfinished and keeps both again.
        }
        return std::nullopt;
    }
    const auto& place = *swapped.place;
    step("swapped");
    log_("Replaced the note " + shown + " of an earlier part of " + source.path +
         " with a note of the whole file" +
         (swapped.result == Result::renamedOver
              ? " (this drive cannot exchange two names, so it was checked unchanged and "
                "renamed over)."
              : "."));
    try {
        ledger.recordReplacementOver(
            source.file, place.filename().native(), WatchFileDigest::ofFile(place),
            ledgerForm(NoteSwap::placeIn(operations_.root(folder), place)));
    } catch (...) {
        // A later pass finds the whole file's note in place and finishes the record.
    }
    return place;
}

std::optional<std::filesystem::path>
GrownNoteSwap::takeBackQueued(const WatchFileSource& source, const GrownNote& earlier,
                              const std::filesystem::path& note,
                              const WatchFolderLedger& ledger) const {
    bool takenBack = false;
    try {
        takenBack = operations_.removeFromQueue(earlier.name, earlier.sha256);
    } catch (...) {
        // Kept: the memo then has both notes rather than the checkpoint failing.
    }
    if (takenBack) {
        log_("Took the queued note " + UnicodeText::repaired(earlier.name) +
             " of an earlier part of " + source.path +
             " back out of the offline queue; the note of the whole file takes its place.");
        try {
            ledger.recordReplacementOver(source.file, note.filename().native(), std::nullopt);
        } catch (...) {
        }
        return std::nullopt;
    }
    // A flush may have put it into the vault meanwhile, as it was queued.
    if (note.filename() != earlier.name && noteFileAt(note) &&
        noteFileAt(note.parent_path() / earlier.name))
        return replaceEarlier(source, earlier, note, ledger);
    log_("The queued note " + UnicodeText::repaired(earlier.name) + " of an earlier part of " +
         source.path +
         " could not be taken back as it was queued; it is kept, and the whole file has a note "
         "of its own beside it.");
    try {
        ledger.recordReplacementOver(source.file, note.filename().native(), std::nullopt);
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace sorvel
