#include "SorvelCore/Summarizer/SystemRetrySleeper.hpp"

#include "SorvelCore/Support/CancellationError.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sorvel {

void SystemRetrySleeper::sleep(std::uint64_t nanoseconds, std::stop_token stop) const {
    throwIfCancelled(stop);
    // Far beyond any wait in use, and small enough that now() + duration cannot overflow.
    constexpr std::uint64_t longestNanoseconds = 100ULL * 365 * 24 * 3600 * 1'000'000'000ULL;
    const std::chrono::nanoseconds duration(
        static_cast<std::int64_t>(std::min(nanoseconds, longestNanoseconds)));
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, duration, [] { return false; });
    throwIfCancelled(stop);
}

} // namespace sorvel
