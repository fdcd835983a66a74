/*
 * Hands out whole-second note dates under one lock, moving forward from the present second past
 * taken ones.
 */
#include "SorvelCore/Pipeline/UniqueNoteDates.hpp"

#include <cmath>

namespace sorvel {

UniqueNoteDates::UniqueNoteDates(RecordedDate recorded) : recorded_(std::move(recorded)) {}

double UniqueNoteDates::dateFor(double now) {
    const auto first =
        std::isfinite(now) ? static_cast<std::int64_t>(std::floor(now)) : std::int64_t{0};
    const std::lock_guard lock(mutex_);
    auto second = first;
    // With 100 given and 101 recorded, 100.7 yields 102; after 3600 taken seconds, first + 3600 is
    // used.
    for (int later = 0; later < mostSecondsLater; ++later, ++second) {
        if (given_.contains(second))
            continue;
        if (recorded_ && recorded_(static_cast<double>(second)))
            continue;
        break;
    }
    given_.insert(second);
    return static_cast<double>(second);
}

} // namespace sorvel
