#include "SorvelCore/VaultWriter/VaultMemory.hpp"

#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/VaultWriter/VaultMounts.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace sorvel {

namespace {

constexpr int memoryFormat = 1;

// A share's identity remembered as its source was written: as it is compared now.
std::string identityKey(const std::string& identity) {
    const auto colon = identity.find(':');
    if (identity.starts_with("uuid:") || colon == std::string::npos)
        return identity;
    const std::string type = identity.substr(0, colon);
    return type + ":" + VaultMounts::sourceKey(type, identity.substr(colon + 1));
}

// Held across a read-modify-write of the memory file: a second running copy that changes it
// meanwhile waits, rather than having its entry overwritten by a memory read before it wrote.
// Without the lock file (a read-only folder) the change goes ahead unlocked.
class MemoryFileLock {
public:
    explicit MemoryFileLock(const std::filesystem::path& memoryFile) {
        std::error_code error;
        std::filesystem::create_directories(memoryFile.parent_path(), error);
        const auto lockFile = memoryFile.string() + ".lock";
        fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~MemoryFileLock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    MemoryFileLock(const MemoryFileLock&) = delete;
    MemoryFileLock& operator=(const MemoryFileLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace

VaultMemory::VaultMemory(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

VaultMemory::Entries VaultMemory::load() const {
    std::lock_guard guard(lock_);
    return loadLocked();
}

void VaultMemory::change(const std::function<bool(Entries&)>& edit) {
    try {
        std::lock_guard guard(lock_);
        std::optional<MemoryFileLock> fileLock;
        if (file_)
            fileLock.emplace(*file_);
        Entries entries = loadLocked();
        if (edit(entries))
            storeLocked(std::move(entries));
    } catch (const std::exception&) {
        // Out of memory: nothing is changed.
    }
}

VaultMemory::Entries VaultMemory::loadLocked() const {
    if (!file_)
        return entries_;
    Entries entries;
    try {
        const auto document = nlohmann::json::parse(readWholeFile(*file_));
        if (document.value("format", 0) != memoryFormat)
            return entries;
        for (const auto& [path, entry] : document.at("vaults").items()) {
            const bool atMountRoot = entry.value("atMountRoot", false);
            // Entries from before proof was kept were learned on any choice: provisional,
            // unless a mount of their own.
            entries[path] = Learned{
                .filesystem = {.identity = identityKey(entry.at("identity").get<std::string>()),
                               .place = entry.at("place").get<std::string>(),
                               .mountPoint = entry.value("mountPoint", ""),
                               .atMountRoot = atMountRoot},
                .proven = entry.value("proven", atMountRoot),
                .written = entry.value("written", std::vector<std::string>{}),
                .inode = entry.value("inode", std::uint64_t{0}),
                .hidden = entry.value("hidden", std::vector<std::string>{}),
                .hiddenIn = {},
                .coveredAt = entry.value("coveredAt", ""),
                .awaited = entry.value("awaited", false)};
            if (const auto in = entry.find("hiddenIn"); in != entry.end() && in->is_object())
                entries[path].hiddenIn = {.identity =
                                              identityKey(in->at("identity").get<std::string>()),
                                          .place = in->at("place").get<std::string>(),
                                          .mountPoint = in->value("mountPoint", ""),
                                          .atMountRoot = in->value("atMountRoot", false)};
        }
    } catch (const std::exception&) {
        // Missing or unreadable: nothing learned (a damaged file is replaced at the next change).
    }
    return entries;
}

void VaultMemory::storeLocked(Entries entries) {
    if (!file_) {
        entries_ = std::move(entries);
        return;
    }
    nlohmann::json vaults = nlohmann::json::object();
    for (const auto& [path, entry] : entries) {
        vaults[path] = {{"identity", entry.filesystem.identity},
                        {"place", entry.filesystem.place},
                        {"mountPoint", entry.filesystem.mountPoint},
                        {"atMountRoot", entry.filesystem.atMountRoot},
                        {"proven", entry.proven}};
        // Written only when set, so the file stays as an earlier version wrote it otherwise.
        if (!entry.written.empty())
            vaults[path]["written"] = entry.written;
        if (entry.inode != 0)
            vaults[path]["inode"] = entry.inode;
        if (!entry.hidden.empty())
            vaults[path]["hidden"] = entry.hidden;
        if (!entry.hiddenIn.identity.empty())
            vaults[path]["hiddenIn"] = {{"identity", entry.hiddenIn.identity},
                                        {"place", entry.hiddenIn.place},
                                        {"mountPoint", entry.hiddenIn.mountPoint},
                                        {"atMountRoot", entry.hiddenIn.atMountRoot}};
        if (!entry.coveredAt.empty())
            vaults[path]["coveredAt"] = entry.coveredAt;
        if (entry.awaited)
            vaults[path]["awaited"] = true;
    }
    const nlohmann::json document = {{"format", memoryFormat}, {"vaults", std::move(vaults)}};
    try {
        std::filesystem::create_directories(file_->parent_path());
        atomicWriteFile(*file_, document.dump(2) + "\n");
    } catch (const std::exception&) {
        // A full disk: the vault is judged as before; the next change tries again.
    }
}

} // namespace sorvel
