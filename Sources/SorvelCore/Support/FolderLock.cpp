/*
 * Holds an exclusive flock on a folder for as long as a FolderLock owns the descriptor. Both entry
 * points open the folder afresh and lock that descriptor, so a second attempt conflicts even
 * within the same process; tryLock then answers nullopt, while lockWhenFree blocks. Closing the
 * descriptor releases the lock, so there is no explicit unlock.
 */
#include "SorvelCore/Support/FolderLock.hpp"

#include "SorvelCore/Support/FileOperations.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sorvel {

namespace {

// The folder opened for locking; never follows a symbolic link in its place.
int openFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved before lstat, which may overwrite errno.
        const int error = errno;
        struct stat info {};
        if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            throw std::runtime_error("a symbolic link stands in the folder's place");
        throwSystemError(error);
    }
    return fd;
}

// flock with the operation; 0, or the errno of the failure (never EINTR).
int flockRetrying(int fd, int operation) {
    while (::flock(fd, operation) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

} // namespace

std::optional<FolderLock> FolderLock::tryLock(const std::filesystem::path& folder) {
    const int fd = openFolder(folder);
    if (const int error = flockRetrying(fd, LOCK_EX | LOCK_NB)) {
        ::close(fd);
        // Another holder is an expected answer; other errors are thrown.
        if (error == EWOULDBLOCK)
            return std::nullopt;
        throwSystemError(error);
    }
    return FolderLock(fd);
}

FolderLock FolderLock::lockWhenFree(const std::filesystem::path& folder) {
    const int fd = openFolder(folder);
    if (const int error = flockRetrying(fd, LOCK_EX)) {
        ::close(fd);
        throwSystemError(error);
    }
    return FolderLock(fd);
}

// The source is left at -1, so its destructor does not close, and thereby release, the lock now
// owned here.
FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is released before the other one is taken over.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace sorvel
