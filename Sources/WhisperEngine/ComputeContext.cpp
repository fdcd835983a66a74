#include "WhisperEngine/ComputeContext.hpp"

#include <cblas.h>

#include <algorithm>

namespace sorvel::whisper {

ComputeContext::ComputeContext(int threadCount)
    : threadCount_(threadCount > 0
                       ? threadCount
                       : std::max(1, static_cast<int>(std::thread::hardware_concurrency()))),
      kernels_(vectorKernels()), bufferPool_(std::make_shared<BufferPool>(std::size_t{256} << 20)) {
    for (int i = 1; i < threadCount_; ++i)
        workers_.emplace_back([this, i] { workerLoop(static_cast<std::size_t>(i)); });
}

ComputeContext::~ComputeContext() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

void ComputeContext::useForBLAS() const {
    openblas_set_num_threads(threadCount_);
}

void ComputeContext::useForBLAS(std::size_t elementCount) const {
    constexpr std::size_t elementsPerThread = 1u << 18; // a 1 MB share of the matrix
    const auto useful = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(threadCount_),
                              std::max<std::size_t>(1, elementCount / elementsPerThread)));
    openblas_set_num_threads(useful);
}

float* ComputeContext::scratch(std::size_t slot, std::size_t size) {
    if (scratch_.size() <= slot)
        scratch_.resize(slot + 1);
    if (scratch_[slot].size() < size)
        scratch_[slot].resize(size);
    return scratch_[slot].data();
}

void ComputeContext::parallelFor(std::size_t count, std::size_t minimumPerThread,
                                 const std::function<void(std::size_t, std::size_t)>& body) {
    if (count == 0)
        return;
    const std::size_t possible =
        std::max<std::size_t>(1, count / std::max<std::size_t>(1, minimumPerThread));
    const std::size_t parts =
        std::min<std::size_t>(static_cast<std::size_t>(threadCount_), possible);
    if (parts <= 1) {
        body(0, count);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        job_ = &body;
        jobCount_ = count;
        jobParts_ = parts;
        jobChunks_ = std::min(possible, 4 * parts);
        nextChunk_.store(0, std::memory_order_relaxed);
        finishedChunks_ = 0;
        ++generation_;
    }
    wake_.notify_all();
    runChunks();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return finishedChunks_ == jobChunks_ && activeWorkers_ == 0; });
    job_ = nullptr;
}

void ComputeContext::runChunks() {
    // job_, jobCount_ and jobChunks_ stay fixed until every chunk is finished and no worker is
    // inside this function, so reading them here needs no lock.
    std::size_t finished = 0;
    for (;;) {
        const std::size_t chunk = nextChunk_.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= jobChunks_)
            break;
        (*job_)(jobCount_ * chunk / jobChunks_, jobCount_ * (chunk + 1) / jobChunks_);
        ++finished;
    }
    std::lock_guard lock(mutex_);
    finishedChunks_ += finished;
    if (finishedChunks_ == jobChunks_)
        done_.notify_one();
}

void ComputeContext::workerLoop(std::size_t workerIndex) {
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_)
                return;
            seen = generation_;
            // A job already finished, or one that needs fewer threads, goes on without us.
            if (job_ == nullptr || workerIndex >= jobParts_ || finishedChunks_ == jobChunks_)
                continue;
            ++activeWorkers_;
        }
        runChunks();
        std::lock_guard lock(mutex_);
        if (--activeWorkers_ == 0)
            done_.notify_one();
    }
}

} // namespace sorvel::whisper
