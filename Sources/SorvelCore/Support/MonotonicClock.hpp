#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace sorvel {

// The time a component measures intervals with (debounces, mix ticks), and its timed waits.
// The production clock is std::chrono::steady_clock; tests inject ManualMonotonicClock and move
// time on by hand. Safe to use from any number of threads.
class MonotonicClock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

    virtual ~MonotonicClock() = default;

    virtual TimePoint now() const = 0;

    // Blocks on `wake` (with `lock` held on entry and on return, released while waiting) until
    // it is notified or `deadline` has come on this clock. May return early; callers check
    // their condition and the time again.
    virtual void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                           TimePoint deadline) const = 0;
};

// steady_clock, shared by every component that is given no clock of its own.
std::shared_ptr<const MonotonicClock> systemMonotonicClock();

} // namespace sorvel
