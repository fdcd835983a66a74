#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UTCTime.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>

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
    const std::string bytes = standardized(file).native();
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

std::filesystem::path WatchFolderLedger::recordFile(const std::filesystem::path& file) const {
    return baseDirectory_ / (pathKey(file) + ".json");
}

std::optional<WatchLedgerEntry> WatchFolderLedger::entry(const std::filesystem::path& file) const {
    std::string bytes;
    try {
        bytes = readWholeFile(recordFile(file));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return WatchLedgerEntry::decoded(bytes);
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
    write({.state = state,
           .planned = std::move(planned),
           .reason = std::move(reason),
           .identity = record ? record->identity : std::nullopt},
          file);
}

void WatchFolderLedger::write(WatchLedgerEntry entry, const std::filesystem::path& file) const {
    // The folder may have been deleted while the application runs.
    std::filesystem::create_directories(baseDirectory_);
    entry.pathKey = pathKey(file);
    entry.updatedAt = UTCTime::now();
    atomicWriteFile(baseDirectory_ / (entry.pathKey + ".json"), entry.encoded());
}

} // namespace sorvel
