#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace sorvel::test {

// How long a wait for an event may take before the case fails: sized for a heavily loaded
// 2-core machine. Waits return as soon as the event happens, so only a failing case pays it.
inline constexpr std::chrono::milliseconds eventLimit = std::chrono::seconds(90);

// Runs the GUI thread's event loop until the condition holds or the timeout passes; returns
// whether it held. Queued calls, timers and signals are delivered meanwhile.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = eventLimit);

// Thrown by awaitTask when the coroutine has not finished in time.
class AwaitTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs the event loop until the coroutine finishes and returns its result (or rethrows its
// exception). Throws AwaitTimeout when it is still running after the timeout.
template <typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = eventLimit) {
    struct Outcome {
        bool finished = false;
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
        try {
            out->value.emplace(co_await std::move(inner));
        } catch (...) {
            out->error = std::current_exception();
        }
        out->finished = true;
    };
    auto running = runner(std::move(task), outcome);
    if (!waitFor([&] { return outcome->finished; }, timeout))
        throw AwaitTimeout("the coroutine did not finish within " +
                           std::to_string(timeout.count()) + " ms");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

void awaitTask(QCoro::Task<void> task, std::chrono::milliseconds timeout = eventLimit);

// Finishes at the timer's next timeout, on a later turn of the event loop. QCoro's signal
// awaiter cannot take QTimer::timeout: its queued call binds the signal's private tag, which Qt
// passes as a null pointer, to a reference.
QCoro::Task<> nextTimeout(QTimer& timer);

} // namespace sorvel::test
