#include "SorvelApp/Feedback/PreflightSleep.hpp"

#include <QCoro/QCoroTimer>

#include <chrono>
#include <cmath>

namespace sorvel {

namespace {

QCoro::Task<> sleepSeconds(double seconds) {
    const double clamped = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    co_await QCoro::sleepFor(std::chrono::nanoseconds(static_cast<std::int64_t>(clamped * 1e9)));
}

} // namespace

PreflightSleep defaultPreflightSleep() {
    return sleepSeconds;
}

} // namespace sorvel
