#pragma once

#include "SorvelApp/Support/CompletionNotifier.hpp"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace sorvel {

// Work that other code awaits later: an in-flight toggle, a cancel, a model step. The coroutine
// starts when the Completion is made; any number of waiters may await it, before or after it
// ended, and each gets the same result or the same exception. Copies share the one piece of
// work. GUI thread only.
template <typename T = void> class Completion {
public:
    explicit Completion(QCoro::Task<T> work) : state_(std::make_shared<State>()) {
        drive(std::move(work), state_);
    }

    // A Completion that has already ended with this result.
    template <typename U = T, typename = std::enable_if_t<!std::is_void_v<U>>>
    static Completion finished(U value) {
        Completion completion;
        completion.state_->value.emplace(std::move(value));
        completion.state_->done = true;
        return completion;
    }

    bool isFinished() const { return state_->done; }

    // Resolves when the work has ended (at once if it already has), with its result or by
    // rethrowing its exception. The Completion may be destroyed while this is awaited.
    QCoro::Task<T> wait() const { return waitOn(state_); }

private:
    struct Value {
        std::optional<T> value;
    };
    struct Nothing {};
    struct State : std::conditional_t<std::is_void_v<T>, Nothing, Value> {
        bool done = false;
        std::exception_ptr error;
        CompletionNotifier notifier;
    };

    Completion() : state_(std::make_shared<State>()) {}

    static QCoro::Task<> drive(QCoro::Task<T> work, std::shared_ptr<State> state) {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(work);
            else
                state->value.emplace(co_await std::move(work));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        Q_EMIT state->notifier.finished();
    }

    static QCoro::Task<T> waitOn(std::shared_ptr<State> state) {
        if (!state->done)
            co_await qCoro(&state->notifier, &CompletionNotifier::finished);
        if (state->error)
            std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>)
            co_return *state->value;
    }

    std::shared_ptr<State> state_;
};

// Resolves when the work, if there is any, has ended (rethrowing its exception). Takes a copy,
// so the wait survives the caller replacing its own record of the work meanwhile.
inline QCoro::Task<> waitIfAny(std::optional<Completion<>> work) {
    if (!work)
        co_return;
    QCoro::Task<> waiting = work->wait();
    co_await std::move(waiting);
}

} // namespace sorvel
