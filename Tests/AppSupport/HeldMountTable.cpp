#include "AppSupport/HeldMountTable.hpp"

#include "AppSupport/QtWaiting.hpp"

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sorvel::test {
namespace {

const std::string_view rootOnly = "22 1 8:1 / / rw - ext4 /dev/no-such-root rw\n";

} // namespace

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
    // A handle on the pipe that reads and writes lets go of a writer waiting for a reader and of
    // readers waiting for a writer; those readers see the end once it is closed.
    const int partner = ::open(table_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // A reading that starts after the test (a question its code left running) finds a plain
    // table in the pipe's place, never a pipe nobody answers.
    const auto plain = table_.string() + ".plain";
    if (const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, rootOnly.data(), rootOnly.size());
        ::close(fd);
        ::rename(plain.c_str(), table_.c_str());
    }
    share_.join();
    if (partner >= 0)
        ::close(partner);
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
        [[maybe_unused]] const ssize_t written = ::write(fd, rootOnly.data(), rootOnly.size());
        ::close(fd);
    }
}

} // namespace sorvel::test
