#pragma once

#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sorvel::test {

// Holds whoever calls hold() until open() is called, so a test can keep a blocking call of the
// code under test in progress. Records the thread that was held. A held caller gives up after
// `cap`, recording that it did: code that wrongly waits for it on the GUI thread (which alone
// could open it) then fails the test instead of hanging it. Any thread.
class ThreadLatch {
public:
    explicit ThreadLatch(std::chrono::milliseconds cap = std::chrono::seconds(30)) : cap_(cap) {}

    void hold() {
        heldThread_ = QThread::currentThread();
        std::unique_lock lock(mutex_);
        if (!opened_.wait_for(lock, cap_, [this] { return isOpen_; }))
            gaveUp_ = true;
        passed_ = true;
    }

    void open() {
        {
            std::lock_guard lock(mutex_);
            isOpen_ = true;
        }
        opened_.notify_all();
    }

    // Whether a held caller ran out of patience before open().
    bool gaveUp() const { return gaveUp_; }
    // Whether a caller has come through (after open() or giving up).
    bool passed() const { return passed_; }
    QThread* heldThread() const { return heldThread_; }

private:
    const std::chrono::milliseconds cap_;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool isOpen_ = false;
    std::atomic<bool> gaveUp_ = false;
    std::atomic<bool> passed_ = false;
    std::atomic<QThread*> heldThread_ = nullptr;
};

} // namespace sorvel::test
