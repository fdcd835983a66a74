#include "AppSupport/QtWaiting.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace sorvel::test {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Sleeps until an event arrives, at most 5 ms, so a condition that a worker thread
        // makes true is still seen promptly.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void awaitTask(QCoro::Task<void> task, std::chrono::milliseconds timeout) {
    struct Outcome {
        bool finished = false;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    auto runner = [](QCoro::Task<void> inner, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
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
}

} // namespace sorvel::test
