#include "SorvelCore/WatchFolder/WatchFileFacts.hpp"

#include "SorvelCore/Pipeline/PipelineRunner.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/WatchFolder/NoteSwap.hpp"
#include "SorvelCore/WatchFolder/RestOfMemo.hpp"
#include "SorvelCore/WatchFolder/WatchFileFingerprint.hpp"

#include <utility>

namespace sorvel {

namespace {

bool fileAt(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(file, error);
}

// Whether the import now starting reads exactly the bytes the record says an earlier one read.
bool readAsRecorded(const std::optional<WatchFileDigest>& read, const WatchLedgerEntry& record) {
    return read && record.audioSize && record.audioSha256 && read->sizeBytes == *record.audioSize &&
           read->hexadecimal() == *record.audioSha256;
}

WatchFileDecision::Note noteFact(NoteLocator::Where where) {
    using Note = WatchFileDecision::Note;
    switch (where) {
    case NoteLocator::Where::asWritten:
        return Note::asWritten;
    case NoteLocator::Where::moved:
        return Note::moved;
    case NoteLocator::Where::edited:
        return Note::edited;
    case NoteLocator::Where::queued:
        return Note::queued;
    case NoteLocator::Where::gone:
        return Note::gone;
    case NoteLocator::Where::unknown:
    case NoteLocator::Where::notKnownYet: // the memo waits until the search can finish
        break;
    }
    return Note::unknown;
}

} // namespace

WatchFileFacts::WatchFileFacts(Places places) : places_(std::move(places)) {}

std::optional<std::string>
WatchFileFacts::usablePlannedName(const std::optional<std::string>& planned) {
    if (planned && PipelineRunner::parseNoteIdentity(*planned))
        return planned;
    return std::nullopt;
}

bool WatchFileFacts::onlyGrewFrom(const std::filesystem::path& file, std::uint64_t size,
                                  const std::string& sha256) {
    const auto now = WatchFileFingerprint::capture(file);
    if (!now || now->sizeBytes < 0 || static_cast<std::uint64_t>(now->sizeBytes) <= size)
        return false;
    const auto prefix = WatchFileDigest::ofPrefix(file, size);
    return prefix && prefix->hexadecimal() == sha256;
}

WatchFileFacts::Gathered WatchFileFacts::gather(const WatchFileSource& source,
                                                const WatchFolderLedger& ledger) const {
    using Facts = WatchFileDecision::Facts;
    using FileNow = WatchFileDecision::FileNow;
    using Bytes = WatchFileDecision::Bytes;
    Gathered gathered;
    Facts& facts = gathered.facts;
    gathered.record = ledger.entry(source.file);
    const auto& record = gathered.record;
    gathered.destination = places_.notesDestination();
    const auto& destination = gathered.destination;
    facts.notesFolder = destination.has_value();

    if (!somethingAt(source.file))
        facts.file = FileNow::gone;
    else if (source.fingerprint && source.fingerprint->sizeBytes == 0)
        facts.file = FileNow::empty;
    else if (auto rest = RestOfMemo::find(source.file, record, ledger, places_.trashFolder);
             rest.rest) {
        facts.file = FileNow::midStream;
        gathered.firstPart = std::move(rest.firstPart);
        // The memo it continues may be one another copy sharing the folder imported.
        if (rest.memo)
            gathered.record = std::move(rest.memo);
    }
    facts.firstPartKept = gathered.firstPart.has_value();
    if (record) {
        facts.state = record->state;
        // A finished record without identity only speaks for a file that is gone.
        const bool finished =
            record->state == WatchLedgerState::done || record->state == WatchLedgerState::failed;
        facts.identityMatches = ledger.matchesRecordedIdentity(source.file) &&
                                (!finished || record->identity || facts.file == FileNow::gone);
        facts.left = finished && record->left;
        if (record->audioSize && record->audioSha256 && source.digest) {
            if (readAsRecorded(source.digest, *record))
                facts.bytes = Bytes::asRecorded;
            else if (onlyGrewFrom(source.file, *record->audioSize, *record->audioSha256))
                facts.bytes = Bytes::grown;
            else
                facts.bytes = Bytes::other;
        }
        gathered.noteName = usablePlannedName(record->planned);
        facts.queueTakesBack = record->noteSha256 && places_.queueTakesBack;
    }
    const auto notes = locator(destination);
    // Where a record last knew its note to lie, when not under its name.
    const auto lastSeen =
        [&](const WatchLedgerEntry& known) -> std::optional<std::filesystem::path> {
        if (!destination || !known.notePlace)
            return std::nullopt;
        return swapRoot(*destination) / *known.notePlace;
    };
    if (gathered.noteName) {
        gathered.note = notes.locate({.name = *gathered.noteName,
                                      .sha256 = record->noteSha256,
                                      .lastSeen = lastSeen(*record)});
        facts.note = noteFact(gathered.note.where);
    }
    if (record && record->replacesNote && record->replacesNoteSha256) {
        gathered.replacement = WatchFolderLedger::Replacement{
            .place = *record->replacesNote, .sha256 = *record->replacesNoteSha256};
        const std::filesystem::path stored = *record->replacesNote;
        const auto earlierSeen =
            destination ? std::optional(swapRoot(*destination) / stored) : std::nullopt;
        facts.replacing = true;
        const auto whole = destination && gathered.noteName
                               ? std::optional(*destination / *gathered.noteName)
                               : std::nullopt;
        // Where the earlier note is, wherever its user put it: the whole file's note already in
        // its place, found by that note's digest, or else the earlier note itself.
        if (whole && record->noteSha256 && record->noteSha256 != record->replacesNoteSha256) {
            const auto swapped =
                notes.locate({.name = *gathered.noteName, .sha256 = record->noteSha256});
            if (swapped.where == NoteLocator::Where::moved)
                gathered.replacementPlace = swapped.path;
        }
        const auto earlier = notes.locate({.name = stored.filename().native(),
                                           .sha256 = record->replacesNoteSha256,
                                           .lastSeen = earlierSeen});
        facts.note = noteFact(earlier.where);
        if (!gathered.replacementPlace && earlier.path != whole)
            gathered.replacementPlace = earlier.path;
        // The whole file's note already in the earlier one's place, there under its own name,
        // or handed to the queue.
        if (whole) {
            using Whole = WatchFileDecision::Whole;
            const auto there = gathered.replacementPlace
                                   ? WatchFileDigest::ofFile(*gathered.replacementPlace)
                                   : std::nullopt;
            if (record->noteSha256 && there && there->hexadecimal() == *record->noteSha256)
                facts.whole = Whole::inPlace;
            else if (fileAt(*whole))
                facts.whole = Whole::ownName;
            else if (places_.inQueue && places_.inQueue(*gathered.noteName))
                facts.whole = Whole::queued;
        }
    }

    const bool inProgress = record && facts.identityMatches &&
                            (record->state == WatchLedgerState::planned ||
                             record->state == WatchLedgerState::noteWritten);
    if (facts.file == FileNow::present && !inProgress) {
        if (const auto audio = source.readAudio()) {
            gathered.sameAudio = ledger.notedRecordOfAudio(audio->size, audio->sha256, {});
            // What another copy that shares the folder knew of these bytes counts only when its
            // note is found as it was written.
            bool fromFolder = false;
            if (!gathered.sameAudio) {
                gathered.sameAudio = ledger.folderRecordOfAudio(source.file.parent_path(),
                                                                audio->size, audio->sha256);
                fromFolder = gathered.sameAudio.has_value();
            }
            const auto name =
                gathered.sameAudio ? usablePlannedName(gathered.sameAudio->planned) : std::nullopt;
            if (name)
                gathered.sameAudioNote = notes.locate({.name = *name,
                                                       .sha256 = gathered.sameAudio->noteSha256,
                                                       .lastSeen = lastSeen(*gathered.sameAudio)});
            const bool shown = gathered.sameAudioNote.where == NoteLocator::Where::asWritten ||
                               gathered.sameAudioNote.where == NoteLocator::Where::moved;
            if (!name || (fromFolder && !shown)) {
                gathered.sameAudio.reset();
                gathered.sameAudioNote = {};
            } else {
                switch (gathered.sameAudioNote.where) {
                case NoteLocator::Where::gone:
                    facts.sameAudio = WatchFileDecision::SameAudio::noteGone;
                    break;
                case NoteLocator::Where::unknown:
                case NoteLocator::Where::notKnownYet:
                    facts.sameAudio = WatchFileDecision::SameAudio::unknown;
                    break;
                default:
                    facts.sameAudio = WatchFileDecision::SameAudio::noteThere;
                }
            }
        }
    }
    return gathered;
}

NoteLocator WatchFileFacts::locator(const std::optional<std::filesystem::path>& destination) const {
    // Gone is only ever said of a vault that is there; the queue is this machine's own.
    return NoteLocator({.notesFolder = destination,
                        .vault = places_.vaultFolder ? places_.vaultFolder() : std::nullopt,
                        .vaultThere = !places_.vaultIsThere || places_.vaultIsThere(),
                        .inQueue = places_.inQueue});
}

std::filesystem::path WatchFileFacts::swapRoot(const std::filesystem::path& destination) const {
    return NoteSwap::root(destination, places_.vaultFolder ? places_.vaultFolder() : std::nullopt);
}

} // namespace sorvel
