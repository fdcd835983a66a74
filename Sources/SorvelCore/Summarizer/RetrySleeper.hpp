#pragma once

#include <cstdint>
#include <stop_token>

namespace sorvel {

// The wait between two summary attempts. sleep blocks the calling thread for the given time
// and throws CancellationError as soon as a stop is requested on `stop` (at once when it was
// requested before). Tests inject one that records the waits instead of sleeping.
class RetrySleeper {
public:
    virtual ~RetrySleeper() = default;
    virtual void sleep(std::uint64_t nanoseconds, std::stop_token stop) const = 0;
};

} // namespace sorvel
