#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace sorvel::test {

// Counts the requests a test server has recorded, so a test acts when the server has seen a
// request instead of after a guessed time. arrive() is called by the server's reader thread.
class RequestSeenLatch {
public:
    void arrive() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }

    // True once `count` requests were recorded; false when `timeout` passed first (the test
    // then fails rather than hangs).
    bool await(std::size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t count_ = 0;
};

} // namespace sorvel::test
