#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

class QObject;

namespace sorvel {

// An asynchronous wait of a number of seconds on the GUI thread; the preflights and the
// listening indicator take one so tests can drive time by hand.
using PreflightSleep = std::function<QCoro::Task<>(double seconds)>;

// Waits on a GUI-thread timer; a negative or non-finite time waits 0.
PreflightSleep defaultPreflightSleep();

// As above, but a wait also ends, at once, when `owner` is destroyed (and does not start once it
// is gone): a loop that sleeps on behalf of an object finishes with it instead of staying
// suspended on a timer that may never fire again, as at the end of the program.
PreflightSleep defaultPreflightSleep(QObject* owner);

// The wait underneath: a GUI-thread timer of `duration` that also ends, at once, when `owner` is
// destroyed, and does not start once it is gone.
QCoro::Task<> sleepWhileOwned(std::chrono::milliseconds duration, QObject* owner);

} // namespace sorvel
