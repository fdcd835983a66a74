#pragma once

#include "SorvelCore/Support/MonotonicClock.hpp"

namespace sorvel {

// std::chrono::steady_clock; waits are the condition variable's own timed waits.
class SystemMonotonicClock final : public MonotonicClock {
public:
    TimePoint now() const override;
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline) const override;
};

} // namespace sorvel
