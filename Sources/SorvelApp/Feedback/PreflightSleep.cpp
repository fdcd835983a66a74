#include "SorvelApp/Feedback/PreflightSleep.hpp"

#include <QCoro/QCoroTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <coroutine>
#include <memory>

namespace sorvel {

namespace {

std::chrono::nanoseconds sleepDuration(double seconds) {
    const double clamped = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(clamped * 1e9));
}

QCoro::Task<> sleepSeconds(double seconds) {
    co_await QCoro::sleepFor(sleepDuration(seconds));
}

// Resumes its coroutine when the timer fires or the owner is destroyed, whichever comes first.
// The timer and connections live apart from the awaiter, which the coroutine machinery may move.
class OwnedTimerWait {
public:
    OwnedTimerWait(std::chrono::nanoseconds duration, QObject* owner)
        : state_(std::make_unique<State>()) {
        state_->duration = std::chrono::ceil<std::chrono::milliseconds>(duration);
        state_->owner = owner;
    }

    bool await_ready() const noexcept { return state_->owner.isNull(); }

    void await_suspend(std::coroutine_handle<> awaiting) {
        State* state = state_.get();
        auto wake = [state, awaiting] {
            // Both ways out are closed before the coroutine runs on: it may end and take this
            // wait, timer included, with it.
            state->disconnect();
            awaiting.resume();
        };
        state->timer.setSingleShot(true);
        state->timeout = QObject::connect(&state->timer, &QTimer::timeout, wake);
        state->ownerGone = QObject::connect(state->owner.data(), &QObject::destroyed, wake);
        state->timer.start(state->duration);
    }

    void await_resume() const noexcept {}

private:
    struct State {
        std::chrono::milliseconds duration{0};
        QPointer<QObject> owner;
        QTimer timer;
        QMetaObject::Connection timeout;
        QMetaObject::Connection ownerGone;

        void disconnect() {
            QObject::disconnect(timeout);
            QObject::disconnect(ownerGone);
        }
        ~State() { disconnect(); }
    };
    std::unique_ptr<State> state_;
};

QCoro::Task<> sleepSecondsWhileOwned(double seconds, QPointer<QObject> owner) {
    co_await OwnedTimerWait(sleepDuration(seconds), owner.data());
}

QCoro::Task<> sleepForWhileOwned(std::chrono::milliseconds duration, QPointer<QObject> owner) {
    co_await OwnedTimerWait(duration, owner.data());
}

} // namespace

PreflightSleep defaultPreflightSleep() {
    return sleepSeconds;
}

PreflightSleep defaultPreflightSleep(QObject* owner) {
    return [owner = QPointer<QObject>(owner)](double seconds) {
        return sleepSecondsWhileOwned(seconds, owner);
    };
}

QCoro::Task<> sleepWhileOwned(std::chrono::milliseconds duration, QObject* owner) {
    return sleepForWhileOwned(duration, QPointer<QObject>(owner));
}

} // namespace sorvel
