#include "AppSupport/HeldMountTable.hpp"

#include "AppSupport/QtWaiting.hpp"

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sorvel::test {

HeldMountTable::HeldMountTable(std::filesystem::path table) : table_(std::move(table)) {
    made_ = ::mkfifo(table_.c_str(), 0600) == 0;
    if (made_)
        share_ = std::thread([this] { answer(); });
}

HeldMountTable::~HeldMountTable() {
    if (!made_)
        return;
    stop_ = true;
    release();
    // A writer waiting for a reader is let go by one that reads nothing.
    const int unblock = ::open(table_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    share_.join();
    if (unblock >= 0)
        ::close(unblock);
}

void HeldMountTable::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

void HeldMountTable::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void HeldMountTable::answer() {
    // A reader that saw the end of the last answer may be gone by the time this one is written:
    // that write fails, rather than ending the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (true) {
        const int fd = ::open(table_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        if (stop_) {
            ::close(fd);
            return;
        }
        // Held past the limit once: the reader waited, and every later reading is answered.
        if (!heldTooLong_) {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, eventLimit, [this] { return !held_; }))
                heldTooLong_ = true;
        }
        const std::string line = "22 1 8:1 / / rw - ext4 /dev/no-such-root rw\n";
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
}

} // namespace sorvel::test
