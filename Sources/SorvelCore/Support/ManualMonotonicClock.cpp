#include "SorvelCore/Support/ManualMonotonicClock.hpp"

#include <algorithm>

namespace sorvel {

MonotonicClock::TimePoint ManualMonotonicClock::now() const {
    std::lock_guard guard(mutex_);
    return now_;
}

void ManualMonotonicClock::waitUntil(std::condition_variable& wake,
                                     std::unique_lock<std::mutex>& lock, TimePoint deadline) const {
    {
        std::lock_guard guard(mutex_);
        if (now_ >= deadline)
            return;
        waiters_.push_back({lock.mutex(), &wake});
    }
    waitersChanged_.notify_all();
    // The caller's lock is held from the time check until the wait releases it, and advance()
    // takes that lock before notifying, so no advance can slip in between unnoticed.
    wake.wait(lock);
    std::lock_guard guard(mutex_);
    std::erase_if(waiters_, [&](const Waiter& w) { return w.wake == &wake; });
}

void ManualMonotonicClock::advance(Duration step) {
    std::vector<Waiter> woken;
    {
        std::lock_guard guard(mutex_);
        now_ += step;
        // Everyone waiting now is woken; only waits begun after this count as fresh.
        woken.swap(waiters_);
    }
    for (const auto& waiter : woken) {
        std::lock_guard guard(*waiter.mutex);
        waiter.wake->notify_all();
    }
}

void ManualMonotonicClock::awaitWaiters(std::size_t count) const {
    std::unique_lock guard(mutex_);
    waitersChanged_.wait(guard, [&] { return waiters_.size() >= count; });
}

} // namespace sorvel
