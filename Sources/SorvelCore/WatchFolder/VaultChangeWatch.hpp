#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace sorvel {

// Hears of changes in the vault's folders through inotify: a file made, written, renamed or
// deleted, a folder made or removed. What it hears are hints for the note index, which looks at
// those places; a folder it cannot watch (past the system's limit of watches) is left to the
// index's periodic check. One thread at a time; never throws.
class VaultChangeWatch {
public:
    VaultChangeWatch();
    ~VaultChangeWatch();
    VaultChangeWatch(const VaultChangeWatch&) = delete;
    VaultChangeWatch& operator=(const VaultChangeWatch&) = delete;

    // Readable when there is something to hear; -1 when inotify cannot be had.
    int descriptor() const { return fd_; }
    // Watches exactly these folders from now on.
    void watch(const std::vector<std::filesystem::path>& folders);
    // The places changed since the last call, each once; never blocks.
    std::vector<std::filesystem::path> changes();

private:
    int fd_ = -1;
    std::unordered_map<int, std::string> folderOf_;
    std::unordered_map<std::string, int> watchOf_;
};

} // namespace sorvel
