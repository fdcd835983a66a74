#pragma once

#include "SorvelCore/Contracts/Clock.hpp"

namespace sorvel {

// Returns the same point in time on every call.
class FixedClock final : public Clock {
public:
    explicit FixedClock(double date) : date(date) {}
    double now() const override { return date; }

    double date;
};

} // namespace sorvel
