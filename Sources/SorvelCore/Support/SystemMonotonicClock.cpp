/*
 * Implements the clock interface on steady_clock and hands out one shared instance.
 */
#include "SorvelCore/Support/SystemMonotonicClock.hpp"

namespace sorvel {

MonotonicClock::TimePoint SystemMonotonicClock::now() const {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

void SystemMonotonicClock::waitUntil(std::condition_variable& wake,
                                     std::unique_lock<std::mutex>& lock, TimePoint deadline) const {
    // A notification, the deadline and a spurious wake-up all return alike, so callers look again.
    wake.wait_until(lock, deadline);
}

std::shared_ptr<const MonotonicClock> systemMonotonicClock() {
    // Made on the first call; C++ runs this initialisation once even when threads race.
    static const auto clock = std::make_shared<const SystemMonotonicClock>();
    return clock;
}

} // namespace sorvel
