#include "SorvelCore/WatchFolder/WatchFileReadLease.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace sorvel {

WatchFileReadLease::Attempt WatchFileReadLease::tryTake(const std::filesystem::path& file) {
    // Read-only is what a read lease needs; non-blocking so a FIFO under an audio name cannot
    // hang the import.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return Gone{};
        return Unsupported{error};
    }
    // A writer opening the file while the lease is held makes the kernel signal the holder,
    // SIGIO by default, which ends the process. Ask for a signal whose default is to be ignored
    // instead, and once the lease is held drop the owner, so no signal is sent at all.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0 || ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EAGAIN || error == EWOULDBLOCK)
            return WriterOpen{};
        return Unsupported{error};
    }
    ::fcntl(fd, F_SETOWN, 0);
    return WatchFileReadLease(fd);
}

WatchFileReadLease::WatchFileReadLease(WatchFileReadLease&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

WatchFileReadLease& WatchFileReadLease::operator=(WatchFileReadLease&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

WatchFileReadLease::~WatchFileReadLease() {
    release();
}

bool WatchFileReadLease::isBroken() const {
    // A lease being broken reads as the type it is broken to; one taken away reads as none.
    return fd_ >= 0 && ::fcntl(fd_, F_GETLEASE) != F_RDLCK;
}

std::optional<std::filesystem::path> WatchFileReadLease::currentPath() const {
    if (fd_ < 0)
        return std::nullopt;
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd_), error);
    if (error || path.native().ends_with(" (deleted)"))
        return std::nullopt;
    return path;
}

void WatchFileReadLease::release() noexcept {
    if (fd_ < 0)
        return;
    ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    ::close(fd_);
    fd_ = -1;
}

} // namespace sorvel
