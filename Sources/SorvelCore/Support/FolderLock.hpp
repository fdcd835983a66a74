#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace sorvel {

// An advisory, exclusive lock on a folder (flock on the folder itself), held until the object
// is destroyed. It keeps two processes, or two parts of one process, from working on the same
// session folder at once; the kernel drops it when its holder dies, so a crash never leaves a
// folder locked. Not copyable; movable (the moved-from object holds nothing). Only
// lockWhenFree blocks.
class FolderLock {
public:
    // Thrown by callers that find a folder held by someone else; says which folder.
    class Busy : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The lock, or none when another holder has it. Throws std::system_error when the folder
    // cannot be opened, and std::runtime_error for a symbolic link in the folder's place (never
    // followed).
    static std::optional<FolderLock> tryLock(const std::filesystem::path& folder);
    // The lock, waiting while another holder has it; throws as tryLock does. Only for a folder
    // whose other holders let go promptly: one just created, which nobody but a passing sweep
    // over every folder can have taken yet.
    static FolderLock lockWhenFree(const std::filesystem::path& folder);

    // False once moved from.
    bool held() const { return fd_ >= 0; }

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace sorvel
