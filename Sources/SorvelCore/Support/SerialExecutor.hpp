#pragma once

#include "SorvelCore/Support/Logger.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace sorvel {

// One worker thread running jobs one at a time in the order they were submitted.
// async() never blocks (beyond a short lock); sync() blocks the caller until its job ran and
// passes the job's result or exception back. Calling sync() from a job of the same executor
// would wait for itself and is a programming error (it throws std::logic_error).
// Destruction runs every job already queued, then joins the thread. A job run with async()
// that throws is reported to `log` ("[SerialExecutor] <label>: job failed: <what>") from the
// worker thread.
class SerialExecutor {
public:
    explicit SerialExecutor(std::string label, LogSink log = standardErrorLogSink());
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    const std::string& label() const { return label_; }

    void async(std::function<void()> job);

    template <typename F> auto sync(F&& job) -> std::invoke_result_t<F&> {
        using Result = std::invoke_result_t<F&>;
        if (isCurrent())
            throw std::logic_error("SerialExecutor::sync called from its own queue: " + label_);
        std::packaged_task<Result()> task(std::forward<F>(job));
        auto future = task.get_future();
        async([&task] { task(); });
        return future.get();
    }

    // True when called from this executor's worker thread.
    bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

private:
    void run();

    std::string label_;
    Logger log_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace sorvel
