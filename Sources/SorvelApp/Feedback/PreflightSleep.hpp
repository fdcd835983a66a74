#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace sorvel {

// An asynchronous wait of a number of seconds on the GUI thread; the preflights and the
// listening indicator take one so tests can drive time by hand.
using PreflightSleep = std::function<QCoro::Task<>(double seconds)>;

// Waits on a GUI-thread timer; a negative or non-finite time waits 0.
PreflightSleep defaultPreflightSleep();

} // namespace sorvel
