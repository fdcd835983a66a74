#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace sorvel {

// Runs blocking core calls on worker threads for coroutines on the GUI thread. Every call gets a
// std::stop_token that is stopped when requestStop() is called (at quit, which never waits for
// long work) or when the caller's own token is stopped. The awaiting coroutine resumes on the
// GUI thread with the call's result or its own exception, unwrapped.
// run() and requestStop() may be called from any thread.
class BackgroundWorkers {
public:
    // Runs `work(std::stop_token)` on a worker thread. The worker keeps its own copy of the
    // work, so this object may go away before the call ends.
    template <typename Work>
    QCoro::Task<std::invoke_result_t<Work&, std::stop_token>>
    run(Work work, std::stop_token callerToken = {}) {
        return runOn(std::move(work), stopAll_.get_token(), std::move(callerToken));
    }

    // Stops the token of every running and every later call.
    void requestStop() { stopAll_.request_stop(); }
    bool stopRequested() const { return stopAll_.stop_requested(); }
    // Stopped by requestStop(), for work that does not run through run().
    std::stop_token stopToken() const { return stopAll_.get_token(); }

private:
    template <typename R> struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };
    struct VoidOutcome {
        std::exception_ptr error;
    };

    template <typename Work>
    static QCoro::Task<std::invoke_result_t<Work&, std::stop_token>>
    runOn(Work work, std::stop_token allToken, std::stop_token callerToken) {
        using Result = std::invoke_result_t<Work&, std::stop_token>;
        using Carried = std::conditional_t<std::is_void_v<Result>, VoidOutcome, Outcome<Result>>;
        auto future =
            QtConcurrent::run([work = std::move(work), allToken, callerToken]() mutable -> Carried {
                // One token for the call, stopped by either source.
                std::stop_source callStop;
                std::stop_callback onAll(allToken, [&] { callStop.request_stop(); });
                std::stop_callback onCaller(callerToken, [&] { callStop.request_stop(); });
                Carried carried;
                try {
                    if constexpr (std::is_void_v<Result>)
                        work(callStop.get_token());
                    else
                        carried.value.emplace(work(callStop.get_token()));
                } catch (...) {
                    carried.error = std::current_exception();
                }
                return carried;
            });
        Carried carried = co_await future;
        if (carried.error)
            std::rethrow_exception(carried.error);
        if constexpr (!std::is_void_v<Result>)
            co_return std::move(*carried.value);
    }

    std::stop_source stopAll_;
};

} // namespace sorvel
