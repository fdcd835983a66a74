/*
 * A Clock that asks UTCTime for the time on each call.
 */
#pragma once

#include "SorvelCore/Contracts/Clock.hpp"

namespace sorvel {

class SystemClock final : public Clock {
public:
    double now() const override;
};

} // namespace sorvel
