#include "SorvelCore/Support/SerialExecutor.hpp"

#include <pthread.h>

namespace sorvel {

SerialExecutor::SerialExecutor(std::string label, LogSink log)
    : label_(std::move(label)), log_("SerialExecutor", std::move(log)) {
    worker_ = std::thread([this] { run(); });
    // Thread names are limited to 15 characters; the tail of a reverse-DNS label says most.
    const std::string shortName = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(worker_.native_handle(), shortName.c_str());
}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void SerialExecutor::async(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialExecutor::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (const std::exception& error) {
            // A job run with async() has nobody to report to; say so rather than end the process.
            log_(label_ + ": job failed: " + error.what());
        } catch (...) {
            log_(label_ + ": job failed");
        }
    }
}

} // namespace sorvel
