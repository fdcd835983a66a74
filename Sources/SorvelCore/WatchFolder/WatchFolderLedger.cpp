#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UTCTime.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace sorvel {

namespace {

std::filesystem::path standardized(const std::filesystem::path& file) {
    auto normal = std::filesystem::absolute(file).lexically_normal();
    // "folder/" and "folder" name one location; keep one spelling.
    auto text = normal.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// How far an import has come; the finished states rank alike.
int progressRank(WatchLedgerState state) {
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

// The record stored in a file; none when it cannot be read or does not decode.
std::optional<WatchLedgerEntry> readRecord(const std::filesystem::path& path) {
    std::string bytes;
    try {
        bytes = readWholeFile(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return WatchLedgerEntry::decoded(bytes);
}

// Made with the watch folder's own mode (the umask set aside), so that every user who shares the
// folder can add records.
void makeFolderLike(const std::filesystem::path& folder, const std::filesystem::path& model) {
    struct stat info {};
    if (::stat(model.c_str(), &info) != 0)
        throwSystemError(errno);
    const mode_t mode = info.st_mode & 07777;
    if (::mkdir(folder.c_str(), mode) != 0) {
        if (errno == EEXIST)
            return;
        throwSystemError(errno);
    }
    if (::chmod(folder.c_str(), mode) != 0)
        throwSystemError(errno);
}

} // namespace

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

std::string WatchFolderLedger::pathKey(const std::filesystem::path& file) {
    return sha256Hex(standardized(file).native());
}

std::filesystem::path WatchFolderLedger::folderRecordFile(const std::filesystem::path& file) {
    const auto normal = standardized(file);
    return normal.parent_path() / folderRecordsName /
           (sha256Hex(normal.filename().native()) + ".json");
}

std::filesystem::path WatchFolderLedger::recordFile(const std::filesystem::path& file) const {
    return baseDirectory_ / (pathKey(file) + ".json");
}

std::optional<WatchLedgerEntry> WatchFolderLedger::entry(const std::filesystem::path& file) const {
    return readRecord(recordFile(file));
}

std::optional<std::string>
WatchFolderLedger::plannedNoteFilename(const std::filesystem::path& file) const {
    const auto record = entry(file);
    return record ? record->planned : std::nullopt;
}

bool WatchFolderLedger::isProcessed(const std::filesystem::path& file) const {
    const auto record = entry(file);
    if (!record)
        return false;
    if (record->state != WatchLedgerState::done && record->state != WatchLedgerState::failed)
        return false;
    const auto current = WatchFileIdentity::capture(file);
    if (!record->identity && current)
        return false;
    return WatchFileIdentity::compatible(record->identity, current);
}

bool WatchFolderLedger::matchesRecordedIdentity(const std::filesystem::path& file) const {
    const auto record = entry(file);
    if (!record)
        return true;
    return WatchFileIdentity::compatible(record->identity, WatchFileIdentity::capture(file));
}

void WatchFolderLedger::recordDiscovered(const std::filesystem::path& file) const {
    write({.state = WatchLedgerState::discovered, .identity = WatchFileIdentity::capture(file)},
          file);
}

void WatchFolderLedger::recordPlanned(const std::filesystem::path& file,
                                      const std::string& filename) const {
    persistPreservingIdentity(WatchLedgerState::planned, filename, std::nullopt, file);
}

void WatchFolderLedger::recordNoteWritten(const std::filesystem::path& file,
                                          const std::string& filename) const {
    persistPreservingIdentity(WatchLedgerState::noteWritten, filename, std::nullopt, file);
}

void WatchFolderLedger::recordNoteWritten(const std::filesystem::path& file,
                                          const std::string& filename,
                                          const WatchFileDigest& audioRead,
                                          const std::optional<WatchFileDigest>& note) const {
    const auto record = entry(file);
    copyToFolder(write({.state = WatchLedgerState::noteWritten,
                        .planned = filename,
                        .identity = record ? record->identity : std::nullopt,
                        .audioSize = audioRead.sizeBytes,
                        .audioSha256 = audioRead.hex(),
                        .noteSha256 = note ? std::optional(note->hex()) : std::nullopt},
                       file),
                 file);
}

void WatchFolderLedger::markDone(const std::filesystem::path& file) const {
    const auto record = entry(file);
    persistPreservingIdentity(WatchLedgerState::done, record ? record->planned : std::nullopt,
                              std::nullopt, file);
}

void WatchFolderLedger::markFailed(const std::filesystem::path& file,
                                   const std::string& reason) const {
    persistPreservingIdentity(WatchLedgerState::failed, std::nullopt, reason, file);
}

void WatchFolderLedger::persistPreservingIdentity(WatchLedgerState state,
                                                  std::optional<std::string> planned,
                                                  std::optional<std::string> reason,
                                                  const std::filesystem::path& file) const {
    const auto record = entry(file);
    // This ledger's own record first: a failed write must not tell the other copies more.
    copyToFolder(write({.state = state,
                        .planned = std::move(planned),
                        .reason = std::move(reason),
                        .identity = record ? record->identity : std::nullopt},
                       file),
                 file);
}

WatchLedgerEntry WatchFolderLedger::write(WatchLedgerEntry entry,
                                          const std::filesystem::path& file) const {
    // The folder may have been deleted while the application runs.
    std::filesystem::create_directories(baseDirectory_);
    entry.pathKey = pathKey(file);
    entry.updatedAt = UTCTime::now();
    entry.sourceName = standardized(file).filename().native();
    atomicWriteFile(baseDirectory_ / (entry.pathKey + ".json"), entry.encoded());
    return entry;
}

void WatchFolderLedger::copyToFolder(WatchLedgerEntry entry,
                                     const std::filesystem::path& file) noexcept {
    try {
        const auto record = folderRecordFile(file);
        makeFolderLike(record.parent_path(), record.parent_path().parent_path());
        entry.pathKey = record.stem().native();
        atomicWriteFile(record, entry.encoded());
    } catch (...) {
        // A folder this copy may not write to: the other copies are not told, as before.
    }
}

std::optional<WatchLedgerEntry>
WatchFolderLedger::folderRecord(const std::filesystem::path& file) const {
    return readRecord(folderRecordFile(file));
}

bool WatchFolderLedger::adoptFolderRecord(const std::filesystem::path& file) const {
    const auto shared = folderRecord(file);
    if (!shared || !shared->identity)
        return false;
    const auto current = WatchFileIdentity::capture(file);
    if (!current || !WatchFileIdentity::compatible(shared->identity, current))
        return false;
    if (const auto own = entry(file)) {
        // As isProcessed: a finished record without identity only speaks for a file that is gone.
        const bool describesFile = own->identity
                                       ? WatchFileIdentity::compatible(own->identity, current)
                                       : !isFinished(own->state);
        if (describesFile && progressRank(own->state) >= progressRank(shared->state))
            return false;
    }
    write(*shared, file);
    return true;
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
        auto file = folder / *record->sourceName;
        // Another folder's file, or a name that could not be stored as it is.
        if (pathKey(file) != recordPath.stem().native())
            continue;
        files.push_back(std::move(file));
    }
    return files;
}

} // namespace sorvel
