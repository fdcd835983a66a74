/*
 * Lets a test block on a condition or a coroutine while Qt events keep being delivered, and lets a
 * coroutine wait for a timer. waitFor is the base: it alternates between checking and processing
 * events, and awaitTask uses it to wait for a wrapper coroutine that records how the awaited task
 * ended.
 */
#include "AppSupport/QtWaiting.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>

#include <coroutine>

namespace sorvel::test {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Sleeps until an event arrives, at most 5 ms, so a condition that a worker thread
        // makes true is still seen promptly.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        // processEvents alone can leave deleteLater objects pending when no outer event loop runs,
        // so their deletion is delivered explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void awaitTask(QCoro::Task<void> task, std::chrono::milliseconds timeout) {
    struct Outcome {
        bool finished = false;
        std::exception_ptr error;
    };
    // Shared ownership keeps the outcome valid for the wrapper coroutine even if a timeout unwinds
    // this function first.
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

namespace {

struct TimeoutAwaiter {
    QTimer* timer;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) const {
        QObject::connect(
            timer, &QTimer::timeout, timer,
            [awaiting] {
                // Queued so that the coroutine resumes from the event loop and not inside the
                // timer's signal emission.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [awaiting] { awaiting.resume(); },
                    Qt::QueuedConnection);
            },
            Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<> nextTimeout(QTimer& timer) {
    co_await TimeoutAwaiter{&timer};
}

} // namespace sorvel::test
