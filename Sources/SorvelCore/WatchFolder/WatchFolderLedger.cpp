/*
 * Tracks how far the import of each watched file has come, as small .json records that outlive the
 * process. A record is kept under the base directory, keyed by the hash of the file's full path,
 * and most changes are also copied into a records folder inside the watch folder, keyed by the
 * file name, where other copies of the application can read them. Own records are written first,
 * and the shared copy is best effort. A file normally moves from discovered through planned and
 * noteWritten to done or failed. Adopting another copy's record, finding notes by audio digest and
 * pruning all read these same records.
 */
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include "SorvelCore/Support/FileDescriptor.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UTCTime.hpp"
#include "SorvelCore/Support/WithoutTrailingSeparators.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "SorvelCore/VaultWriter/RandomUUID.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace sorvel {

namespace {

// Works on the text of the path alone, so it also serves files that are already gone.
// "/memos/a/../x.m4a" becomes "/memos/x.m4a", but symbolic links are not resolved: one file
// reached through two links has two spellings and so two keys.
std::filesystem::path standardized(const std::filesystem::path& file) {
    auto normal = std::filesystem::absolute(file).lexically_normal();
    // "folder/" and "folder" name one location; keep one spelling.
    return withoutTrailingSeparators(normal);
}

std::string sha256Hex(std::string_view bytes) {
    const auto digest = WatchFileDigest::ofBytes(bytes);
    // Without a digest there is no key to file a record under, so this throws instead of returning
    // a string that would be shared by every path.
    if (!digest)
        throw std::runtime_error("SHA-256 is not available");
    return digest->hexadecimal();
}

// How far an import has come; the finished states rank alike.
int progressRank(WatchLedgerState state) {
    // adoptFolderRecord compares these ranks to decide whether this copy's record is at least as
    // far along as the shared one. With no default label, compilers can warn when a new state is
    // left out here.
    switch (state) {
    case WatchLedgerState::discovered:
        return 0;
    case WatchLedgerState::planned:
        return 1;
    case WatchLedgerState::noteWritten:
        return 2;
    case WatchLedgerState::done:
    case WatchLedgerState::failed:
        return 3;
    }
    return 0;
}

bool isFinished(WatchLedgerState state) {
    return state == WatchLedgerState::done || state == WatchLedgerState::failed;
}

// The record in the file `name` of the folder open on `folder` (AT_FDCWD: `name` is a path).
// None when it cannot be read, does not decode, is not a regular file (a link, a FIFO, a device)
// or is larger than any real record: such a file is never read whole.
std::optional<WatchLedgerEntry> readRecordAt(int folder, const char* name) {
    // One byte more than allowed tells a record that is too large without reading it whole.
    const auto bytes = readFileStart(folder, name, WatchFolderLedger::largestRecordBytes + 1);
    // A record of exactly largestRecordBytes is still accepted; the one extra byte, if it arrives,
    // shows that the file is larger.
    if (!bytes || bytes->size() > WatchFolderLedger::largestRecordBytes)
        return std::nullopt;
    return WatchLedgerEntry::decoded(*bytes);
}

std::optional<WatchLedgerEntry> readRecord(const std::filesystem::path& path) {
    return readRecordAt(AT_FDCWD, path.c_str());
}

// The records folder itself, never a link or anything but a folder; -1 with errno set otherwise.
int openRecordsFolder(const std::filesystem::path& folder) {
    // O_NOFOLLOW looks at the last component only, so links higher up in the path are still
    // followed. Callers work through the returned descriptor, so a later swap of the path does not
    // redirect the reads and writes made on it.
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Made with the watch folder's own mode (the umask set aside), so that every user who shares the
// folder can add records.
void makeFolderLike(const std::filesystem::path& folder, const std::filesystem::path& model) {
    struct stat info {};
    if (::stat(model.c_str(), &info) != 0)
        throwSystemError(errno);
    // The mask keeps the setuid, setgid and sticky bits along with the nine permission bits, and
    // drops the file type bits that st_mode also holds.
    const mode_t mode = info.st_mode & 07777;
    if (::mkdir(folder.c_str(), mode) != 0) {
        // Another copy may have made the folder first. Its mode is then left alone, and whether
        // the thing in place really is a folder is settled by openRecordsFolder afterwards.
        if (errno == EEXIST)
            return;
        throwSystemError(errno);
    }
    // mkdir applies the umask, so a 0775 watch folder under umask 022 would get a 0755 records
    // folder that the group cannot write to. chmod is not subject to the umask and restores 0775.
    if (::chmod(folder.c_str(), mode) != 0)
        throwSystemError(errno);
}

// Replaces the file `name` in the folder open on `folder` atomically, through a temporary file
// made there: nothing is written through a link that someone put in its place.
void atomicWriteAt(int folder, const std::string& name, std::string_view bytes) {
    std::string temporary;
    int fd = -1;
    // O_EXCL makes a name that is already taken fail with EEXIST, and just that error leads to
    // another random name. Any other error ends the write at once, and sixteen collisions in a row
    // are reported as EEXIST.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = std::string(atomicWriteTemporaryPrefix) + randomUUIDString();
        fd = ::openat(folder, temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            throwSystemError(errno);
    }
    if (fd < 0)
        throwSystemError(EEXIST);
    const FileDescriptor file(fd);
    try {
        // The mode given to openat is cut by the umask: under 077 the file would be 0600 and other
        // users of the folder could not read the record.
        if (::fchmod(fd, 0644) != 0)
            throwSystemError(errno);
        writeAllBytes(fd, bytes);
        // The contents must reach the disk before the rename; otherwise a crash could leave the
        // final name pointing at an empty or partial record in place of the good old one.
        if (::fsync(fd) != 0)
            throwSystemError(errno);
        // Both names are in the same folder, so the rename stays on one file system and readers
        // meet either the old record or the new one. If a link sits at the final name, the link
        // itself is replaced.
        if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
            throwSystemError(errno);
    } catch (...) {
        ::unlinkat(folder, temporary.c_str(), 0);
        throw;
    }
    ::fsync(folder);
}

// Whether the record's note was written for exactly these bytes: what its import read, or the
// whole memo it heard joined.
bool knowsAudio(const WatchLedgerEntry& record, std::uint64_t size, const std::string& sha256) {
    // Size and digest have to match as a pair from the same recording. A record without these
    // fields matches nothing, because an empty optional never equals a value.
    return (record.audioSize == size && record.audioSha256 == sha256) ||
           (record.wholeSize == size && record.wholeSha256 == sha256);
}

// The finished record of a file that left `folder` long ago, whose key `stem` its name gives.
bool isPrunable(const std::optional<WatchLedgerEntry>& record, const std::filesystem::path& folder,
                const std::string& stem,
                const std::function<std::string(const std::filesystem::path&)>& keyOf, double now) {
    // An unfinished record is kept however old it is, and so is one whose age is exactly the
    // lifetime. The name comes out of the record's contents, so it is checked before being joined
    // to the folder.
    if (!record || !isFinished(record->state) || !record->sourceName ||
        !isPlainPathComponent(*record->sourceName) ||
        !(record->updatedAt < now - WatchFolderLedger::finishedRecordLifetimeSeconds))
        return false;
    const auto file = folder / *record->sourceName;
    // The base directory holds records for files of several folders. Rebuilding the key from this
    // folder and the stored name shows whether the record belongs here; without it, another
    // folder's file would look gone merely because it is not in this one.
    if (keyOf(file) != stem)
        return false;
    struct stat info {};
    // lstat sees a dangling link as present. Errors other than ENOENT, such as a permission error,
    // do not prove that the file is gone, so the record stays.
    return ::lstat(file.c_str(), &info) != 0 && errno == ENOENT;
}

} // namespace

// Nothing is created here; write makes the directory when the first record is stored.
WatchFolderLedger::WatchFolderLedger(std::filesystem::path baseDirectory)
    : baseDirectory_(std::move(baseDirectory)) {}

std::filesystem::path WatchFolderLedger::defaultLedgerDirectory() {
    const auto data = XDGPaths::dataHome();
    if (!data)
        throw std::runtime_error("No data folder: neither XDG_DATA_HOME nor HOME is set");
    auto folder = *data / "Sorvel" / "watchfolder-state";
    std::filesystem::create_directories(folder);
    return folder;
}

// The hash gives a file name of 64 characters however long the path is. Because the whole path
// goes into it, a file that is moved or renamed no longer finds its old record.
std::string WatchFolderLedger::pathKey(const std::filesystem::path& file) {
    return sha256Hex(standardized(file).native());
}

// The key leaves out the folder, so copies that reach it under different paths meet at the same
// record: /home/a/memos/x.m4a and /mnt/memos/x.m4a both use the hash of "x.m4a".
std::filesystem::path WatchFolderLedger::folderRecordFile(const std::filesystem::path& file) {
    const auto normal = standardized(file);
    return normal.parent_path() / folderRecordsName /
           (sha256Hex(normal.filename().native()) + ".json");
}

std::filesystem::path WatchFolderLedger::recordFile(const std::filesystem::path& file) const {
    return baseDirectory_ / (pathKey(file) + ".json");
}

// A missing record and an unreadable one look the same to callers: both are treated as a file
// nothing is known about.
std::optional<WatchLedgerEntry> WatchFolderLedger::entry(const std::filesystem::path& file) const {
    return readRecord(recordFile(file));
}

std::optional<std::string>
WatchFolderLedger::plannedNoteFilename(const std::filesystem::path& file) const {
    const auto record = entry(file);
    return record ? record->planned : std::nullopt;
}

// Needs both a finished state and a file that still fits the recorded identity, so a new recording
// saved under an old name is imported again.
bool WatchFolderLedger::isProcessed(const std::filesystem::path& file) const {
    const auto record = entry(file);
    if (!record)
        return false;
    if (record->state != WatchLedgerState::done && record->state != WatchLedgerState::failed)
        return false;
    const auto current = WatchFileIdentity::capture(file);
    // These records describe a file that was already absent, either because no identity was
    // captured or because markDone found nothing at the path. Whatever is there now must have
    // arrived later, even if its size and time happen to fit.
    if ((!record->identity || record->left) && current)
        return false;
    return WatchFileIdentity::compatible(record->identity, current);
}

bool WatchFolderLedger::matchesRecordedIdentity(const std::filesystem::path& file) const {
    const auto record = entry(file);
    // With no record there is nothing the file could contradict, so the answer is yes.
    if (!record)
        return true;
    return WatchFileIdentity::compatible(record->identity, WatchFileIdentity::capture(file));
}

void WatchFolderLedger::recordDiscovered(const std::filesystem::path& file) const {
    // Another recording starts under this name: what is known of the bytes the record was about
    // and of their note stays, found by those bytes.
    if (const auto before = entry(file); before && before->planned && before->audioSize &&
                                         before->audioSha256 &&
                                         (before->state == WatchLedgerState::noteWritten ||
                                          before->state == WatchLedgerState::done)) {
        // The record is filed under the audio digest, where keptRecording looks for it. This has
        // to come before the write below, which overwrites the same path key; if the copy fails,
        // the exception leaves the old record in place.
        std::filesystem::create_directories(baseDirectory_ / recordingsName);
        atomicWriteFile(baseDirectory_ / recordingsName / (*before->audioSha256 + ".json"),
                        before->encoded());
    }
    // The new record starts empty, without the earlier planned name, digests or note, so the next
    // import does not inherit another recording's note. It is not copied to the watch folder.
    write({.state = WatchLedgerState::discovered, .identity = WatchFileIdentity::capture(file)},
          file);
}

// Stored before the note exists, so that after an interruption the planned name and the digest of
// the intended note are there to compare with what is on disk.
void WatchFolderLedger::recordPlanned(const std::filesystem::path& file,
                                      const std::string& filename,
                                      const std::optional<ReadAudio>& audio,
                                      const std::optional<Replacement>& replacement,
                                      const std::optional<PlannedNote>& note) const {
    persistPreservingIdentity(WatchLedgerState::planned, filename, std::nullopt, file, audio,
                              replacement, false, note);
}

void WatchFolderLedger::recordNoteWritten(const std::filesystem::path& file,
                                          const std::string& filename,
                                          const std::optional<ReadAudio>& audio) const {
    persistPreservingIdentity(WatchLedgerState::noteWritten, filename, std::nullopt, file, audio);
}

void WatchFolderLedger::recordNoteWritten(const std::filesystem::path& file,
                                          const NoteWritten& written) const {
    // The record is built afresh and just the identity is carried over. A replacement or whole
    // memo noted in the planned record is lost unless it is passed in again through `written`.
    // Keeping the earlier identity, rather than capturing a new one, means a file that changed
    // during the import can still be noticed by matchesRecordedIdentity.
    const auto record = entry(file);
    const auto& replacement = written.replacement;
    const auto& whole = written.whole;
    copyToFolder(
        write(
            {.state = WatchLedgerState::noteWritten,
             .planned = written.filename,
             .identity = record ? record->identity : std::nullopt,
             .audioSize = written.audioRead.sizeBytes,
             .audioSha256 = written.audioRead.hexadecimal(),
             .noteSha256 = written.note ? std::optional(written.note->hexadecimal()) : std::nullopt,
             .notePlace = written.notePlace,
             .noteIdentity = written.noteIdentity,
             .replacesNote = replacement ? std::optional(replacement->place) : std::nullopt,
             .replacesNoteSha256 = replacement ? std::optional(replacement->sha256) : std::nullopt,
             .replacesNoteIdentity = replacement ? replacement->identity : std::nullopt,
             .wholeSize = whole ? std::optional(whole->sizeBytes) : std::nullopt,
             .wholeSha256 = whole ? std::optional(whole->hexadecimal()) : std::nullopt},
            file),
        file);
}

void WatchFolderLedger::recordReplacementOver(
    const std::filesystem::path& file, const std::string& filename,
    const std::optional<WatchFileDigest>& note, const std::optional<std::string>& notePlace,
    const std::optional<std::string>& noteIdentity) const {
    const auto record = entry(file);
    // The three replacesNote fields are left empty on purpose of the state: once the replacement
    // is in place, the record no longer announces a note still to be replaced.
    WatchLedgerEntry next{.state = WatchLedgerState::noteWritten,
                          .planned = filename,
                          .identity = record ? record->identity : std::nullopt};
    if (record) {
        next.audioSize = record->audioSize;
        next.audioSha256 = record->audioSha256;
        next.noteSha256 = record->noteSha256;
        next.notePlace = record->notePlace;
        next.noteIdentity = record->noteIdentity;
        next.wholeSize = record->wholeSize;
        next.wholeSha256 = record->wholeSha256;
    }
    // Each value that is given overrides the one carried over above, and each one that is missing
    // leaves the recorded value standing. Passing a new digest without a place therefore keeps the
    // old place.
    if (note)
        next.noteSha256 = note->hexadecimal();
    if (noteIdentity)
        next.noteIdentity = noteIdentity;
    if (notePlace)
        next.notePlace = notePlace;
    copyToFolder(write(std::move(next), file), file);
}

void WatchFolderLedger::recordJoiningWhole(const std::filesystem::path& file,
                                           const WatchFileDigest& whole) const {
    // The state and the memo's own audio digest stay as they are; knowsAudio then recognises the
    // record by either the part or the whole. Without a record there is no note to tie the whole
    // to, so nothing is stored.
    auto record = entry(file);
    if (!record)
        return;
    record->wholeSize = whole.sizeBytes;
    record->wholeSha256 = whole.hexadecimal();
    // Other copies sharing the folder learn it too, as they learn of the memo's note.
    copyToFolder(write(std::move(*record), file), file);
}

void WatchFolderLedger::recordRest(const std::filesystem::path& file, double seconds) const {
    auto record = entry(file);
    // A file may be resting before anything else was recorded about it, so a discovered record is
    // started for it. An existing record keeps its state and other contents.
    if (!record)
        record = WatchLedgerEntry{.state = WatchLedgerState::discovered,
                                  .identity = WatchFileIdentity::capture(file)};
    record->restSeconds = seconds;
    // The rest is stored in this copy's ledger alone and is not announced in the watch folder.
    write(std::move(*record), file);
}

void WatchFolderLedger::markDone(const std::filesystem::path& file,
                                 const std::optional<ReadAudio>& audio,
                                 const std::optional<std::filesystem::path>& trashedIn) const {
    // The planned name is read back and passed on because persistPreservingIdentity does not carry
    // it by itself; without it, notedRecordsOfAudio would skip the finished record. Whether the
    // file has left is measured at this moment, so a file that is to be moved away should be gone
    // before this call.
    const auto record = entry(file);
    persistPreservingIdentity(WatchLedgerState::done, record ? record->planned : std::nullopt,
                              std::nullopt, file, audio, std::nullopt, !somethingAt(file), {},
                              trashedIn);
}

std::optional<std::filesystem::path>
WatchFolderLedger::trashRecordedWith(const std::filesystem::path& file) const {
    // Read from the watch folder and not from this ledger, so it also answers for a file that
    // another copy moved to the trash. The stored name must agree with the file, since the key
    // alone says nothing about the record's contents.
    const auto shared = folderRecord(file);
    if (!shared || !shared->trashedIn ||
        shared->sourceName != standardized(file).filename().native())
        return std::nullopt;
    return std::filesystem::path(*shared->trashedIn);
}

void WatchFolderLedger::markFailed(const std::filesystem::path& file, const std::string& reason,
                                   const std::optional<ReadAudio>& audio) const {
    // The planned name is dropped and the reason takes its place. Lookups by audio ask for a
    // planned name, so a failed record is not offered as one that has a note.
    persistPreservingIdentity(WatchLedgerState::failed, std::nullopt, reason, file, audio);
}

void WatchFolderLedger::persistPreservingIdentity(
    WatchLedgerState state, std::optional<std::string> planned, std::optional<std::string> reason,
    const std::filesystem::path& file, const std::optional<ReadAudio>& audio,
    const std::optional<Replacement>& replacement, bool left,
    const std::optional<PlannedNote>& note,
    const std::optional<std::filesystem::path>& trashedIn) const {
    const auto record = entry(file);
    // The identity is carried over, but fields not set in this method, such as restSeconds, start
    // empty. The planned name and the reason are exactly what the caller passes.
    WatchLedgerEntry next{.state = state,
                          .planned = std::move(planned),
                          .reason = std::move(reason),
                          .identity = record ? record->identity : std::nullopt,
                          .left = left};
    // A replacement is not inherited from the earlier record: a step that does not pass it ends
    // it.
    if (replacement) {
        next.replacesNote = replacement->place;
        next.replacesNoteSha256 = replacement->sha256;
        next.replacesNoteIdentity = replacement->identity;
    }
    // Given audio decides whether the earlier note still counts. If the record holds size 5000
    // with digest A and the same pair comes in, the note and whole fields are kept; with digest B
    // they stay empty, because that note was written for other bytes.
    if (audio) {
        next.audioSize = audio->size;
        next.audioSha256 = audio->sha256;
        // The note written for those very bytes is still theirs.
        if (record && record->audioSize == audio->size && record->audioSha256 == audio->sha256) {
            next.noteSha256 = record->noteSha256;
            next.notePlace = record->notePlace;
            next.noteIdentity = record->noteIdentity;
            next.wholeSize = record->wholeSize;
            next.wholeSha256 = record->wholeSha256;
        }
    } else if (record) {
        // The same import going on: what it read and the note it wrote still hold.
        next.audioSize = record->audioSize;
        next.audioSha256 = record->audioSha256;
        next.noteSha256 = record->noteSha256;
        next.notePlace = record->notePlace;
        next.noteIdentity = record->noteIdentity;
        next.wholeSize = record->wholeSize;
        next.wholeSha256 = record->wholeSha256;
    }
    if (trashedIn)
        next.trashedIn = trashedIn->native();
    // This must follow the carrying above, so that the digest and identity of the coming note win
    // over those of an earlier one.
    if (note) {
        // The note about to be written under the planned name; where an earlier note was
        // found is no longer where this one is.
        next.noteSha256 = note->digest.hexadecimal();
        next.noteIdentity = note->identity;
        next.notePlace.reset();
    }
    // This ledger's own record first: a failed write must not tell the other copies more.
    copyToFolder(write(std::move(next), file), file);
}

WatchLedgerEntry WatchFolderLedger::write(WatchLedgerEntry entry,
                                          const std::filesystem::path& file) const {
    // The folder may have been deleted while the application runs.
    std::filesystem::create_directories(baseDirectory_);
    // Key, time and name are set here whatever the entry came with. This matters for an adopted
    // record, whose key is the hash of the name alone and would not fit this ledger. The stamped
    // entry is returned so that copyToFolder shares the same time.
    entry.pathKey = pathKey(file);
    entry.updatedAt = UTCTime::now();
    entry.sourceName = standardized(file).filename().native();
    atomicWriteFile(baseDirectory_ / (entry.pathKey + ".json"), entry.encoded());
    return entry;
}

void WatchFolderLedger::copyToFolder(WatchLedgerEntry entry,
                                     const std::filesystem::path& file) noexcept {
    // Nothing may escape, since the method is noexcept and the ledger's own record is already
    // stored by the time it runs.
    try {
        const auto record = folderRecordFile(file);
        makeFolderLike(record.parent_path(), record.parent_path().parent_path());
        const FileDescriptor folder(openRecordsFolder(record.parent_path()));
        if (folder.get() < 0)
            throwSystemError(errno);
        // In the watch folder a record goes by the hash of the file name, so the path key set by
        // write is replaced to agree with the name of the record file.
        entry.pathKey = record.stem().native();
        atomicWriteAt(folder.get(), record.filename().native(), entry.encoded());
    } catch (...) {
        // A folder this copy may not write to: the other copies are not told, as before.
    }
}

std::optional<WatchLedgerEntry>
WatchFolderLedger::folderRecord(const std::filesystem::path& file) const {
    const auto record = folderRecordFile(file);
    const FileDescriptor folder(openRecordsFolder(record.parent_path()));
    if (folder.get() < 0)
        return std::nullopt;
    // The record is opened relative to the checked folder, so it comes from the folder that was
    // opened even if the path has changed meanwhile.
    return readRecordAt(folder.get(), record.filename().c_str());
}

WatchFolderLedger::Adoption
WatchFolderLedger::adoptFolderRecord(const std::filesystem::path& file,
                                     const NoteOwnership& ownership) const {
    // The cheap comparisons come first, and the audio is hashed when a record looks worth taking
    // over. An empty Adoption means there is nothing to do, while a refusal carries the record and
    // a reason.
    const auto shared = folderRecord(file);
    if (!shared || !shared->identity)
        return {};
    const auto current = WatchFileIdentity::capture(file);
    if (!current)
        return {};
    // The same file as recorded, or the very file the other copy wrote its note of, grown since:
    // that copy's note is then the one the whole file's note takes the place of.
    const bool sameFile = WatchFileIdentity::compatible(shared->identity, current);
    // For example, a record of 4000 bytes and a file now at 6000 with the same resource identifier
    // count as grown. The identifier has to be present, since two missing ones would compare
    // equal.
    const bool grownFile = !sameFile && shared->state == WatchLedgerState::noteWritten &&
                           shared->identity->resourceIdentifier &&
                           shared->identity->resourceIdentifier == current->resourceIdentifier &&
                           current->sizeBytes > shared->identity->sizeBytes;
    if (!sameFile && !grownFile)
        return {};
    const auto own = entry(file);
    // This copy's own record, as it copied it to the folder: nothing to take over.
    if (own && own->state == shared->state && own->planned == shared->planned &&
        own->audioSize == shared->audioSize && own->audioSha256 == shared->audioSha256 &&
        own->noteSha256 == shared->noteSha256 && own->replacesNote == shared->replacesNote)
        return {};
    if (own) {
        // As isProcessed: a finished record without identity only speaks for a file that is gone.
        const bool describesFile = own->identity
                                       ? WatchFileIdentity::compatible(own->identity, current)
                                       : !isFinished(own->state);
        // Own done (3) against shared noteWritten (2) keeps the own record; own planned (1)
        // against shared noteWritten (2) goes on to the checks below.
        if (describesFile && progressRank(own->state) >= progressRank(shared->state))
            return {};
    }
    const auto refused = [&](std::string reason) {
        return Adoption{
            .result = Adoption::Result::refused, .record = shared, .reason = std::move(reason)};
    };
    // Size, time and inode are easily met again by another file, and anyone who may write the
    // folder may write a record: only the bytes tie a record to this file.
    if (shared->sourceName != standardized(file).filename().native())
        return refused("it names another file");
    if (!shared->audioSize || !shared->audioSha256)
        return refused("it holds no digest of the audio");
    const auto size = current->sizeBytes;
    // A grown file can match just in its old part: with 4000 bytes recorded and 6000 present, the
    // first 4000 are hashed and compared.
    const auto digest = grownFile ? WatchFileDigest::ofPrefix(file, *shared->audioSize)
                                  : WatchFileDigest::ofFile(file);
    // The sign is tested before the casts, because -1 would turn into a huge unsigned number and
    // pass as a grown file.
    if (!digest || size < 0 ||
        (grownFile ? static_cast<std::uint64_t>(size) <= *shared->audioSize
                   : static_cast<std::uint64_t>(size) != *shared->audioSize) ||
        digest->hexadecimal() != *shared->audioSha256)
        return refused("the audio is not the audio it describes");
    if (shared->planned && (shared->state == WatchLedgerState::noteWritten ||
                            shared->state == WatchLedgerState::planned)) {
        // This copy wrote that note for other audio (a same-name memo imported earlier).
        if (own && own->planned == shared->planned && own->audioSha256 &&
            own->audioSha256 != shared->audioSha256)
            return refused("its note " + *shared->planned + " was written for other audio");
        // The callback may be unset or may not know the answer. Both give an empty value, which
        // does not equal false, so just a definite no refuses the record.
        const auto owned =
            ownership ? ownership(*shared->planned, shared->noteSha256) : std::nullopt;
        if (owned == false)
            return refused("its note " + *shared->planned + " is another file's");
    }
    // Stored in this ledger alone, since the folder already holds the record. From here on this
    // copy continues from the other copy's state.
    write(*shared, file);
    return {.result = Adoption::Result::adopted, .record = shared, .reason = {}};
}

std::vector<WatchLedgerEntry>
WatchFolderLedger::notedRecordsOfAudio(std::uint64_t size, const std::string& sha256,
                                       const std::filesystem::path& except) const {
    std::vector<WatchLedgerEntry> found;
    try {
        // An empty path excludes nothing, as no .json file here has an empty stem. Comparing the
        // stem also avoids reading the excluded record.
        const auto exceptKey = except.empty() ? std::string() : pathKey(except);
        std::error_code error;
        for (std::filesystem::directory_iterator it(baseDirectory_, error), end;
             !error && it != end; it.increment(error)) {
            const auto& path = it->path();
            if (path.extension() != ".json" || path.stem().native() == exceptKey)
                continue;
            auto record = readRecord(path);
            if (record && record->planned && knowsAudio(*record, size, sha256) &&
                (record->state == WatchLedgerState::noteWritten ||
                 record->state == WatchLedgerState::done))
                found.push_back(std::move(*record));
        }
        // The scan does not descend into subfolders, so a record set aside by recordDiscovered is
        // looked up separately. On an exception the records found so far are still returned.
        if (auto kept = keptRecording(size, sha256))
            found.push_back(std::move(*kept));
    } catch (...) {
    }
    return found;
}

std::vector<WatchLedgerEntry>
WatchFolderLedger::folderRecordsOfAudio(const std::filesystem::path& folder, std::uint64_t size,
                                        const std::string& sha256) const {
    std::vector<WatchLedgerEntry> found;
    try {
        const auto records = standardized(folder) / folderRecordsName;
        const FileDescriptor shared(openRecordsFolder(records));
        if (shared.get() < 0)
            return found;
        std::error_code error;
        for (std::filesystem::directory_iterator it(records, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().extension() != ".json")
                continue;
            auto record = readRecordAt(shared.get(), it->path().filename().c_str());
            // Records from the shared folder must also hold the note's digest, which
            // notedRecordsOfAudio does not ask of this ledger's own.
            if (record && record->planned && record->noteSha256 &&
                knowsAudio(*record, size, sha256) &&
                (record->state == WatchLedgerState::noteWritten ||
                 record->state == WatchLedgerState::done))
                found.push_back(std::move(*record));
        }
        if (auto kept = keptRecording(size, sha256))
            found.push_back(std::move(*kept));
    } catch (...) {
    }
    return found;
}

std::optional<WatchLedgerEntry> WatchFolderLedger::keptRecording(std::uint64_t size,
                                                                 const std::string& sha256) const {
    // The digest becomes part of a file name, so anything but 64 lowercase hexadecimal digits is
    // turned away; text with a slash or dots could otherwise lead to another path.
    if (sha256.size() != 64 || sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    auto kept = readRecord(baseDirectory_ / recordingsName / (sha256 + ".json"));
    // The contents are checked against the digest that named the file, so a misplaced record is
    // not returned.
    if (kept && kept->planned && kept->audioSize == size && kept->audioSha256 == sha256)
        return kept;
    return std::nullopt;
}

void WatchFolderLedger::recordLeavingWith(const std::filesystem::path& file,
                                          const WatchLedgerEntry& noteRecord,
                                          const std::optional<std::string>& seenAt,
                                          const ReadAudio& audio) const {
    // Used when the file's audio already has a note under another record: the note's details come
    // from that record, while identity and audio are this file's own. A place where the note was
    // just seen goes before the recorded one. The state is noteWritten, so the file still has to
    // be marked done.
    const auto record = entry(file);
    WatchLedgerEntry next{.state = WatchLedgerState::noteWritten,
                          .planned = noteRecord.planned,
                          .identity = record ? record->identity : std::nullopt,
                          .audioSize = audio.size,
                          .audioSha256 = audio.sha256,
                          .noteSha256 = noteRecord.noteSha256,
                          .notePlace = seenAt ? seenAt : noteRecord.notePlace,
                          .noteIdentity = noteRecord.noteIdentity};
    copyToFolder(write(std::move(next), file), file);
}

std::size_t WatchFolderLedger::pruneRecordsOfGoneFiles(const std::filesystem::path& folder,
                                                       double now) const {
    std::size_t pruned = 0;
    try {
        const auto ownKey = [](const std::filesystem::path& file) { return pathKey(file); };
        // Paths are gathered before anything is deleted, because it is unspecified whether a
        // directory iterator shows changes made while it runs.
        std::vector<std::filesystem::path> own;
        std::error_code error;
        for (std::filesystem::directory_iterator it(baseDirectory_, error), end;
             !error && it != end; it.increment(error))
            if (it->path().extension() == ".json")
                own.push_back(it->path());
        for (const auto& path : own)
            if (isPrunable(readRecord(path), folder, path.stem().native(), ownKey, now) &&
                ::unlink(path.c_str()) == 0)
                ++pruned;

        const auto records = standardized(folder) / folderRecordsName;
        const FileDescriptor shared(openRecordsFolder(records));
        if (shared.get() < 0)
            return pruned;
        // Must build the key the same way as folderRecordFile, from the name without the folder;
        // with the path key no shared record would ever match.
        const auto folderKey = [](const std::filesystem::path& file) {
            return sha256Hex(file.filename().native());
        };
        std::vector<std::string> names;
        for (std::filesystem::directory_iterator it(records, error), end; !error && it != end;
             it.increment(error))
            if (it->path().extension() == ".json")
                names.push_back(it->path().filename().native());
        for (const auto& name : names) {
            // Drops the five characters of ".json", which the filter above guarantees: "ab12.json"
            // gives "ab12".
            const std::string stem = name.substr(0, name.size() - 5);
            if (isPrunable(readRecordAt(shared.get(), name.c_str()), folder, stem, folderKey,
                           now) &&
                ::unlinkat(shared.get(), name.c_str(), 0) == 0)
                ++pruned;
        }
    } catch (...) {
        // What could not be looked at is pruned another time.
    }
    return pruned;
}

std::vector<std::filesystem::path>
WatchFolderLedger::recordedFiles(const std::filesystem::path& folder,
                                 WatchLedgerState state) const {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(baseDirectory_, error), end; !error && it != end;
         it.increment(error)) {
        const auto& recordPath = it->path();
        if (recordPath.extension() != ".json")
            continue;
        const auto record = readRecord(recordPath);
        if (!record || record->state != state || !record->sourceName ||
            !isPlainPathComponent(*record->sourceName))
            continue;
        // The stored name is joined to the folder asked about and the key is computed again. A
        // record of /other/x.m4a yields /memos/x.m4a here, whose key differs, so it is skipped.
        // Whether the file still exists is not checked, so callers must expect paths with nothing
        // there.
        auto file = folder / *record->sourceName;
        // Another folder's file, or a name that could not be stored as it is.
        if (pathKey(file) != recordPath.stem().native())
            continue;
        files.push_back(std::move(file));
    }
    return files;
}

} // namespace sorvel
