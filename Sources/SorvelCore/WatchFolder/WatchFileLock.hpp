#pragma once

#include <filesystem>
#include <variant>

namespace sorvel {

// An advisory, exclusive lock (flock) on one watch-folder file, held until the object is
// destroyed, so two processes never import the same file at once. The lock belongs to the file
// object, not its name: it travels with the file to the Trash, and a new file put under the
// name is free. The kernel drops it when the holder dies. Never blocks; movable.
class WatchFileLock {
public:
    // Another holder has the file.
    struct Busy {};
    // Nothing is at the path any more.
    struct Gone {};
    // The file exists but cannot be opened to be locked (no read permission, say); the
    // caller decides whether to go on without the lock.
    struct Unavailable {
        int error = 0;
    };
    using Attempt = std::variant<WatchFileLock, Busy, Gone, Unavailable>;

    // Opens the file read-only (links followed, never waiting on a FIFO), then tries the lock.
    static Attempt tryLock(const std::filesystem::path& file);

    WatchFileLock(WatchFileLock&& other) noexcept;
    WatchFileLock& operator=(WatchFileLock&& other) noexcept;
    WatchFileLock(const WatchFileLock&) = delete;
    WatchFileLock& operator=(const WatchFileLock&) = delete;
    ~WatchFileLock();

private:
    explicit WatchFileLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace sorvel
