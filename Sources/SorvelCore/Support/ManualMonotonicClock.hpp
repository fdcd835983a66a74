#pragma once

#include "SorvelCore/Support/MonotonicClock.hpp"

#include <cstddef>
#include <vector>

namespace sorvel {

// A clock that stands still until advance() moves it, for tests of timed behaviour without
// real waiting. A component waiting on it wakes when advance() passes its deadline (it is
// notified on every advance and checks for itself).
//
// advance() and awaitWaiters() are called from the test's thread; a waiting component must
// not be destroyed while an advance() is running.
class ManualMonotonicClock final : public MonotonicClock {
public:
    TimePoint now() const override;
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline) const override;

    // Moves the time on and wakes every waiter, which then looks at the new time.
    void advance(Duration step);

    // Blocks until `count` threads are waiting on this clock for a point still ahead, all of
    // them having started that wait after the last advance(): they have seen the current time
    // and found nothing due. Returns at once when they already are.
    void awaitWaiters(std::size_t count = 1) const;

private:
    struct Waiter {
        std::mutex* mutex;
        std::condition_variable* wake;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable waitersChanged_;
    TimePoint now_{};
    mutable std::vector<Waiter> waiters_;
};

} // namespace sorvel
