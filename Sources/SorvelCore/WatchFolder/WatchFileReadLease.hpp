#pragma once

#include <filesystem>
#include <optional>
#include <variant>

namespace sorvel {

// A read lease (fcntl F_SETLEASE, F_RDLCK) on one watch-folder file, held until the object is
// destroyed. The kernel grants it only while no process has the file open for writing, so taking
// one answers "is anybody still writing this?", which a paused copy (MTP, a network share, a
// stalling USB stick) does not answer through size and time. While it is held, a process that
// opens the file for writing waits in open() until the lease is dropped (at most the kernel's
// lease-break time); the holder is sent no signal. Never blocks; movable.
class WatchFileReadLease {
public:
    // Some process (this one included) holds the file open for writing.
    struct WriterOpen {};
    // Nothing is at the path any more.
    struct Gone {};
    // The file system or the file gives no lease (EINVAL on file systems without leases,
    // EACCES for another user's file, leases turned off, ...); `error` is the errno.
    struct Unsupported {
        int error = 0;
    };
    using Attempt = std::variant<WatchFileReadLease, WriterOpen, Gone, Unsupported>;

    // Opens the file read-only (links followed, never waiting on a FIFO) and asks for the lease.
    static Attempt tryTake(const std::filesystem::path& file);

    WatchFileReadLease(WatchFileReadLease&& other) noexcept;
    WatchFileReadLease& operator=(WatchFileReadLease&& other) noexcept;
    WatchFileReadLease(const WatchFileReadLease&) = delete;
    WatchFileReadLease& operator=(const WatchFileReadLease&) = delete;
    ~WatchFileReadLease();

    // The descriptor the lease is on, open read-only on the file.
    int descriptor() const { return fd_; }

    // Whether a writer has asked for the file since the lease was taken: it waits in open()
    // until the lease is dropped, and then writes to the file wherever it now is.
    bool isBroken() const;
    // Where the file is now, renames followed; none when it was deleted or cannot be told.
    std::optional<std::filesystem::path> currentPath() const;

private:
    explicit WatchFileReadLease(int fd) : fd_(fd) {}
    void release() noexcept;
    int fd_;
};

} // namespace sorvel
