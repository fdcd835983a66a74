/*
 * Takes an exclusive flock through a descriptor opened for that purpose and ties the lock's life
 * to it. A successful tryLock returns the object that owns the descriptor; the other results leave
 * no descriptor open. Closing the descriptor releases the lock.
 */
#include "SorvelCore/WatchFolder/WatchFileLock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace sorvel {

WatchFileLock::Attempt WatchFileLock::tryLock(const std::filesystem::path& file) {
    // Read-only and non-blocking: a FIFO under an audio name must not hang the import here.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return Gone{};
        return Unavailable{error};
    }
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Busy{};
        return Unavailable{error};
    }
    return WatchFileLock(fd);
}

// The -1 left behind marks the source as owning nothing, so its destructor closes nothing.
WatchFileLock::WatchFileLock(WatchFileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WatchFileLock& WatchFileLock::operator=(WatchFileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

WatchFileLock::~WatchFileLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace sorvel
