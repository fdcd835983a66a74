/*
 * Gathers what the folder, the ledger, the vault and the offline queue tell of one watch-folder
 * file, as the facts WatchFileDecision chooses from and the records, places and names needed to
 * carry the choice out. The steps of gather share one Gathered and must run in their order, since
 * each reads what earlier ones put there: the state of the file, then its record, then the notes
 * that record names. Last, when the file has no import under way, other records of the same audio
 * are searched. Finding a note is left to one NoteLocator, built once for each gather.
 */
#include "SorvelCore/WatchFolder/WatchFileFacts.hpp"

#include "SorvelCore/Pipeline/PipelineRunner.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/WatchFolder/NoteSwap.hpp"
#include "SorvelCore/WatchFolder/RestOfMemo.hpp"
#include "SorvelCore/WatchFolder/WatchFileFingerprint.hpp"

#include <algorithm>
#include <utility>

namespace sorvel {

namespace {

bool fileAt(const std::filesystem::path& file) {
    // With the error code, a path that cannot be checked counts as absent instead of throwing.
    std::error_code error;
    return std::filesystem::exists(file, error);
}

// Whether the import now starting reads exactly the bytes the record says an earlier one read.
bool readAsRecorded(const std::optional<WatchFileDigest>& read, const WatchLedgerEntry& record) {
    // A record without a size or digest, or a file that was not hashed, never counts as the same
    // bytes.
    return read && record.audioSize && record.audioSha256 && read->sizeBytes == *record.audioSize &&
           read->hexadecimal() == *record.audioSha256;
}

// Whether the note found is shown to be the one the record speaks for, beyond its name: as it
// was written, or carrying the identity the record knows it by.
bool shownAsItsOwn(const NoteLocator::Found& found, const WatchLedgerEntry& record) {
    switch (found.where) {
    case NoteLocator::Where::asWritten:
    case NoteLocator::Where::moved:
        return true;
    case NoteLocator::Where::edited:
        // An edited note can no longer be known by its digest, so only its identity can tie it to
        // the record. Without one in both the record and the file, it may be another note that
        // took the name.
        if (!record.noteIdentity || !found.path)
            return false;
        if (const auto identity = NoteIdentity::ofFile(*found.path))
            return NoteIdentity::answersFor(*identity, *record.noteIdentity);
        return false;
    default:
        return false;
    }
}

// The note is there to leave with: in the vault, wherever and however, or in the queue.
bool isFound(NoteLocator::Where where) {
    // A queued note counts as found although it has no place in the vault, so callers must not
    // take found.path as set.
    return where != NoteLocator::Where::unknown && where != NoteLocator::Where::gone &&
           where != NoteLocator::Where::notKnownYet;
}

WatchFileDecision::Note noteFact(NoteLocator::Where where) {
    using Note = WatchFileDecision::Note;
    // There is no default label, so a compiler that checks switches over enums can point out a
    // place added later and not handled here.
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
    // A name that does not parse as a note's is treated as no name at all, which makes gatherNote
    // and mostTelling pass the record over.
    if (planned && PipelineRunner::parseNoteIdentity(*planned))
        return planned;
    return std::nullopt;
}

bool WatchFileFacts::onlyGrewFrom(const std::filesystem::path& file, std::uint64_t size,
                                  const std::string& sha256) {
    const auto now = WatchFileFingerprint::capture(file);
    // The size is looked at first, which spares hashing a file that cannot have grown. An equal
    // size is not growth either. A negative size is refused before the cast, which would turn it
    // into a huge number.
    if (!now || now->sizeBytes < 0 || static_cast<std::uint64_t>(now->sizeBytes) <= size)
        return false;
    // With 1000 bytes recorded and 1500 there now, only the first 1000 are hashed; they must give
    // the recorded digest. What follows them is not looked at.
    const auto prefix = WatchFileDigest::ofPrefix(file, size);
    return prefix && prefix->hexadecimal() == sha256;
}

WatchFileFacts::Gathered WatchFileFacts::gather(const WatchFileSource& source,
                                                const WatchFolderLedger& ledger) const {
    Gathered gathered;
    // Only the first choice of record: gatherFile may put another memo's in its place, and the
    // later steps then speak of that one.
    gathered.record = ledger.entry(source.file);
    gathered.destination = places_.notesDestination();
    gathered.facts.notesFolder = gathered.destination.has_value();
    const auto notes = locator(gathered.destination);
    gatherFile(source, ledger, gathered);
    gatherRecord(source, ledger, gathered);
    gatherNote(notes, gathered);
    gatherReplacement(notes, gathered);
    gatherSameAudio(source, ledger, notes, gathered);
    return gathered;
}

void WatchFileFacts::gatherFile(const WatchFileSource& source, const WatchFolderLedger& ledger,
                                Gathered& gathered) const {
    using FileNow = WatchFileDecision::FileNow;
    auto& facts = gathered.facts;
    const auto& record = gathered.record;
    // Gone and empty are settled first, so the search for an earlier part runs only for a file
    // that is there and not known to be empty. When no branch applies, facts.file keeps its
    // default.
    if (!somethingAt(source.file))
        facts.file = FileNow::gone;
    else if (source.fingerprint && source.fingerprint->sizeBytes == 0)
        facts.file = FileNow::empty;
    else if (auto rest = RestOfMemo::find(source.file, record, ledger,
                                          trashesSharedWith(source.file, ledger));
             rest.rest) {
        facts.file = FileNow::midStream;
        // `record` refers to gathered.record, so it also changes once the memo is moved in below;
        // the search has to be done with it by then.
        gathered.firstPart = std::move(rest.firstPart);
        // The memo it continues may be one another copy sharing the folder imported.
        if (rest.memo)
            gathered.record = std::move(rest.memo);
    }
    facts.firstPartKept = gathered.firstPart.has_value();
}

void WatchFileFacts::gatherRecord(const WatchFileSource& source, const WatchFolderLedger& ledger,
                                  Gathered& gathered) const {
    using Bytes = WatchFileDecision::Bytes;
    auto& facts = gathered.facts;
    const auto& record = gathered.record;
    if (!record)
        return;
    facts.state = record->state;
    // A finished record without identity only speaks for a file that is gone.
    const bool finished =
        record->state == WatchLedgerState::done || record->state == WatchLedgerState::failed;
    // A finished record without identity cannot vouch for a file now under the name, whatever
    // matchesRecordedIdentity answers: the file may be a new recording that must not be taken for
    // the old one. Records still in progress are not held to this.
    facts.identityMatches =
        ledger.matchesRecordedIdentity(source.file) &&
        (!finished || record->identity || facts.file == WatchFileDecision::FileNow::gone);
    facts.left = finished && record->left;
    // With 1000 bytes recorded, the same 1000 are asRecorded, 1500 that begin with them are grown,
    // and anything else is other. When the record lacks size or digest, or the source was not
    // hashed, facts.bytes keeps its default. The growth test reads the file again by its path, so
    // it tells of what is there now.
    if (record->audioSize && record->audioSha256 && source.digest) {
        if (readAsRecorded(source.digest, *record))
            facts.bytes = Bytes::asRecorded;
        else if (onlyGrewFrom(source.file, *record->audioSize, *record->audioSha256))
            facts.bytes = Bytes::grown;
        else
            facts.bytes = Bytes::other;
    }
    gathered.noteName = usablePlannedName(record->planned);
}

void WatchFileFacts::gatherNote(const NoteLocator& notes, Gathered& gathered) const {
    if (!gathered.noteName)
        return;
    // The record is there whenever noteName is, because gatherRecord sets the name only after it
    // has found a record.
    const auto& record = *gathered.record;
    gathered.note = notes.locate({.name = *gathered.noteName,
                                  .sha256 = record.noteSha256,
                                  .identity = record.noteIdentity,
                                  .lastSeen = lastSeen(gathered, record)});
    gathered.facts.note = noteFact(gathered.note.where);
    // The queue is asked whether it gives the note back only when the note is in it.
    if (gathered.facts.note == WatchFileDecision::Note::queued)
        gathered.facts.queueTakesBack = queueGivesBack(*gathered.noteName, record.noteSha256);
}

void WatchFileFacts::gatherReplacement(const NoteLocator& notes, Gathered& gathered) const {
    const auto& record = gathered.record;
    // A replacement needs both the earlier note's place and its digest; with one missing, the
    // import goes on as that of an ordinary memo.
    if (!record || !record->replacesNote || !record->replacesNoteSha256)
        return;
    auto& facts = gathered.facts;
    const auto& destination = gathered.destination;
    gathered.replacement = WatchFolderLedger::Replacement{.place = *record->replacesNote,
                                                          .sha256 = *record->replacesNoteSha256,
                                                          .identity = record->replacesNoteIdentity};
    const std::filesystem::path stored = *record->replacesNote;
    // The recorded place is relative to the swap root, so it means nothing without a notes
    // destination.
    const auto earlierSeen =
        destination ? std::optional(swapRoot(*destination) / stored) : std::nullopt;
    facts.replacing = true;
    const auto whole = destination && gathered.noteName
                           ? std::optional(*destination / *gathered.noteName)
                           : std::nullopt;
    // Where the earlier note is, wherever its user put it: the whole file's note already in
    // its place, found by that note's digest, or else the earlier note itself.
    if (whole && record->noteSha256 && record->noteSha256 != record->replacesNoteSha256) {
        // Searched only when the two digests differ: if they were equal, a match could not tell
        // the whole file's note from the earlier one.
        const auto swapped = notes.locate({.name = *gathered.noteName,
                                           .sha256 = record->noteSha256,
                                           .identity = record->noteIdentity});
        // Any result but moved leaves the place open for the search of the earlier note below.
        if (swapped.where == NoteLocator::Where::moved)
            gathered.replacementPlace = swapped.path;
    }
    const auto earlier = notes.locate({.name = stored.filename().native(),
                                       .sha256 = record->replacesNoteSha256,
                                       .identity = record->replacesNoteIdentity,
                                       .lastSeen = earlierSeen});
    // From here facts.note and facts.queueTakesBack speak of the earlier note and overwrite what
    // gatherNote found for the planned one; gathered.note still holds that result.
    facts.note = noteFact(earlier.where);
    facts.queueTakesBack = facts.note == WatchFileDecision::Note::queued &&
                           queueGivesBack(stored.filename().native(), record->replacesNoteSha256);
    // A place found by the whole note's digest goes first. An earlier note found at the whole
    // note's own path is not taken as the place to replace; when neither path is known, the two
    // empty values are equal and nothing is set.
    if (!gathered.replacementPlace && earlier.path != whole)
        gathered.replacementPlace = earlier.path;
    // The whole file's note already in the earlier one's place, there under its own name, or
    // handed to the queue.
    if (!whole)
        return;
    using Whole = WatchFileDecision::Whole;
    // The bytes at the place decide, not how it was found: the earlier note may be there just as
    // well. In place is tested before the own name, so when the note stands in both, the swap
    // counts as done. A place that cannot be read falls through to the tests of the name and the
    // queue.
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

void WatchFileFacts::gatherSameAudio(const WatchFileSource& source, const WatchFolderLedger& ledger,
                                     const NoteLocator& notes, Gathered& gathered) const {
    auto& facts = gathered.facts;
    const auto& record = gathered.record;
    // A file whose own import is planned or has its note written goes on with that record; the
    // records of other copies must not divert it.
    const bool inProgress = record && facts.identityMatches &&
                            (record->state == WatchLedgerState::planned ||
                             record->state == WatchLedgerState::noteWritten);
    if (facts.file != WatchFileDecision::FileNow::present || inProgress)
        return;
    // Without the size and digest of what was read there is nothing to look up, and
    // facts.sameAudio keeps its default.
    const auto audio = source.readAudio();
    if (!audio)
        return;
    // Several records may know these bytes (each copy of the memo that came back left one), and
    // the order the ledger lists them in says nothing: the one whose note is found decides.
    // What another copy that shares the folder knew counts only when its note is shown to be
    // the one it wrote.
    auto chosen = mostTelling(notes, gathered,
                              ledger.notedRecordsOfAudio(audio->size, audio->sha256, {}), false);
    // The folder's shared records are asked only when this ledger's own do not lead to a found
    // note. Those that get through shownAsItsOwn are asWritten, moved or edited, hence found, and
    // so replace an own record whose note is gone or unknown. When none gets through, the own
    // record stays.
    if (!chosen || !isFound(chosen->second.where))
        if (auto shared = mostTelling(
                notes, gathered,
                ledger.folderRecordsOfAudio(source.file.parent_path(), audio->size, audio->sha256),
                true);
            shared && (!chosen || isFound(shared->second.where)))
            chosen = std::move(shared);
    if (!chosen)
        return;
    gathered.sameAudio = std::move(chosen->first);
    gathered.sameAudioNote = std::move(chosen->second);
    // Gone and unknown are kept apart, as a search that could not finish does not show that the
    // note was deleted. The default takes the same places as isFound, the queue included.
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

std::optional<std::pair<WatchLedgerEntry, NoteLocator::Found>>
WatchFileFacts::mostTelling(const NoteLocator& notes, const Gathered& gathered,
                            const std::vector<WatchLedgerEntry>& records, bool fromFolder) const {
    // Found beats not known, which beats gone: a note one record cannot find may be the one
    // another record finds where its user put it.
    const auto rank = [](NoteLocator::Where where) {
        if (isFound(where))
            return 2;
        // Found is 2, not known is 1 and gone is 0, so records whose notes are gone, unknown and
        // moved, in that order, each take over from the one before.
        return where == NoteLocator::Where::gone ? 0 : 1;
    };
    std::optional<std::pair<WatchLedgerEntry, NoteLocator::Found>> best;
    for (const auto& record : records) {
        const auto name = usablePlannedName(record.planned);
        if (!name)
            continue;
        auto found = notes.locate({.name = *name,
                                   .sha256 = record.noteSha256,
                                   .identity = record.noteIdentity,
                                   .lastSeen = lastSeen(gathered, record)});
        // A name alone is not enough for a record another copy wrote: a different note may bear
        // that name in this vault.
        if (fromFolder && !shownAsItsOwn(found, record))
            continue;
        // Only a higher rank takes over, so among equals the record listed first stays.
        if (!best || rank(found.where) > rank(best->second.where))
            best.emplace(record, std::move(found));
        // Nothing ranks above found, so the remaining records need no search of the vault. `best`
        // is set here, since the first record to get this far fills it.
        if (isFound(best->second.where))
            break;
    }
    return best;
}

std::optional<std::filesystem::path> WatchFileFacts::lastSeen(const Gathered& gathered,
                                                              const WatchLedgerEntry& known) const {
    if (!gathered.destination || !known.notePlace)
        return std::nullopt;
    // The place is recorded relative to the swap root, as leaveWithSameAudio does through
    // NoteSwap::placeIn, and is joined here to the root in use now. It is a hint for the search,
    // not proof that the note is still there.
    return swapRoot(*gathered.destination) / *known.notePlace;
}

bool WatchFileFacts::queueGivesBack(const std::string& name,
                                    const std::optional<std::string>& sha256) const {
    // Without a recorded digest nothing could show that the queued note is the one meant, so it is
    // not asked for.
    if (!places_.queueTakesBack || !sha256)
        return false;
    // A queue that cannot tell digests is still asked, as with a digest it does not know.
    if (!places_.queuedDigest)
        return true;
    // Only a queued note known to differ is refused; one the queue cannot tell of is asked for.
    const auto queued = places_.queuedDigest(name);
    return !queued || queued->hexadecimal() == *sha256;
}

RestOfMemo::Trashes WatchFileFacts::trashesSharedWith(const std::filesystem::path& file,
                                                      const WatchFolderLedger& ledger) const {
    return withTrashRecordedWith(places_.trashFolder, file, ledger);
}

RestOfMemo::Trashes WatchFileFacts::withTrashRecordedWith(RestOfMemo::Trashes trashes,
                                                          const std::filesystem::path& file,
                                                          const WatchFolderLedger& ledger) {
    // An empty function stays empty instead of being wrapped, so a caller's test for whether trash
    // folders are known still works.
    if (!trashes)
        return trashes;
    // The path is copied but the ledger is held by reference, so the returned function must not be
    // used after the ledger is gone.
    return [trashes = std::move(trashes), file, &ledger](const std::filesystem::path& folder) {
        auto found = trashes(folder);
        // The recorded trash is added whichever folder is asked about, after the ones already
        // found, and only once, so the same place is not searched twice.
        if (const auto recorded = ledger.trashRecordedWith(file);
            recorded && std::find(found.begin(), found.end(), *recorded) == found.end())
            found.push_back(*recorded);
        return found;
    };
}

// Without a way to ask whether the vault is there, it is taken to be there, so a note that is not
// found can be called gone. Without a way to ask for its folder, the locator gets none.
NoteLocator WatchFileFacts::locator(const std::optional<std::filesystem::path>& destination) const {
    // Gone is only ever said of a vault that is there; the queue is this machine's own.
    return NoteLocator({.notesFolder = destination,
                        .vault = places_.vaultFolder ? places_.vaultFolder() : std::nullopt,
                        .vaultThere = !places_.vaultIsThere || places_.vaultIsThere(),
                        .inQueue = places_.inQueue,
                        .index = places_.noteIndex});
}

std::filesystem::path WatchFileFacts::swapRoot(const std::filesystem::path& destination) const {
    // Places must be stored and looked up against this same root: one recorded relative to another
    // root would point to a different file.
    return NoteSwap::root(destination, places_.vaultFolder ? places_.vaultFolder() : std::nullopt);
}

} // namespace sorvel
