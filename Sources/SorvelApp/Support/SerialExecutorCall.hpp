#pragma once

#include "SorvelCore/Support/SerialExecutor.hpp"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace sorvel {

// Queues `work()` on the executor at once (before returning) and gives a task that resumes the
// awaiting GUI-thread coroutine with the job's result or its own exception, unwrapped. The
// executor runs every queued job even while it is being destroyed, so the task always ends.
// Call from the GUI thread.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> callOnExecutor(SerialExecutor& executor, Work work) {
    using Result = std::invoke_result_t<Work&>;
    struct Carried {
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
        std::exception_ptr error;
    };
    auto promise = std::make_shared<QPromise<Carried>>();
    promise->start();
    QFuture<Carried> future = promise->future();
    executor.async([promise, work = std::move(work)]() mutable {
        Carried carried;
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                carried.value.emplace(true);
            } else {
                carried.value.emplace(work());
            }
        } catch (...) {
            carried.error = std::current_exception();
        }
        promise->addResult(std::move(carried));
        promise->finish();
    });
    return [](QFuture<Carried> pending) -> QCoro::Task<Result> {
        Carried carried = co_await pending;
        if (carried.error)
            std::rethrow_exception(carried.error);
        if constexpr (!std::is_void_v<Result>)
            co_return std::move(*carried.value);
    }(std::move(future));
}

} // namespace sorvel
