#pragma once

#include "WhisperEngine/BufferPool.hpp"
#include "WhisperEngine/VectorKernels.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvel::whisper {

// The threads one run of the engine computes with: a small pool for element-wise work and the
// thread count handed to OpenBLAS before each matrix product.
//
// Thread safety: one context serves one caller at a time. OpenBLAS keeps a single process-wide
// thread count, so two contexts used at once in one process share whichever count was set last;
// results do not depend on it.
class ComputeContext {
public:
    // threadCount 0 means one thread per hardware thread.
    explicit ComputeContext(int threadCount = 0);
    ~ComputeContext();
    ComputeContext(const ComputeContext&) = delete;
    ComputeContext& operator=(const ComputeContext&) = delete;

    int threadCount() const { return threadCount_; }
    // The vector kernels for this CPU (see vectorKernels()).
    const VectorKernels& kernels() const { return kernels_; }

    // Calls body(begin, end) over disjoint ranges covering [0, count), on the pool's threads and
    // the calling one; returns when all are done. Small counts run on the calling thread. The
    // ranges are a few times more than the threads taking part and are handed out as threads
    // come free, so one thread the system holds back does not hold up the rest; idle threads
    // sleep (they never spin).
    void parallelFor(std::size_t count, std::size_t minimumPerThread,
                     const std::function<void(std::size_t begin, std::size_t end)>& body);

    // Hands this context's thread count to OpenBLAS; called before every matrix product. With
    // `elementCount`, the count shrinks so that each thread gets a useful share of a small
    // matrix-vector product (waking threads costs more than they save there).
    void useForBLAS() const;
    void useForBLAS(std::size_t elementCount) const;

    // A work buffer of at least `size` floats that lives as long as the context, so repeated
    // forward passes reuse memory instead of faulting fresh pages in. Contents are undefined;
    // each slot is one buffer, so a stage uses distinct slots for buffers alive at once.
    float* scratch(std::size_t slot, std::size_t size);

    // Buffers that outlive one call but come back (see BufferPool); shared with what holds them.
    const std::shared_ptr<BufferPool>& bufferPool() const { return bufferPool_; }

private:
    void workerLoop(std::size_t workerIndex);

    int threadCount_;
    const VectorKernels& kernels_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // Runs chunks of the current job until none are left.
    void runChunks();

    const std::function<void(std::size_t, std::size_t)>* job_ = nullptr;
    std::size_t jobCount_ = 0;
    std::size_t jobParts_ = 0;  // threads taking part, the caller included
    std::size_t jobChunks_ = 0; // ranges the count is cut into
    std::atomic<std::size_t> nextChunk_{0};
    std::size_t finishedChunks_ = 0; // under mutex_
    std::size_t activeWorkers_ = 0;  // under mutex_: workers inside runChunks
    std::size_t generation_ = 0;
    bool stopping_ = false;
    std::vector<std::vector<float>> scratch_;
    std::shared_ptr<BufferPool> bufferPool_;
};

} // namespace sorvel::whisper
