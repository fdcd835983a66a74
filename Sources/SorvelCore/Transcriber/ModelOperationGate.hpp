#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace sorvel {

// First-in-first-out mutual exclusion for long operations (model loading, engine use).
// acquire() blocks the calling thread until it owns the gate; callers are served strictly in
// the order in which they called, and release() hands ownership straight to the oldest waiter,
// so no later caller can slip in between. The wait cannot be cancelled. Not reentrant: an owner
// that calls acquire() again waits forever. acquire() and release() may be called from any
// thread; release() must follow each completed acquire() exactly once.
class ModelOperationGate {
public:
    ModelOperationGate() = default;
    ModelOperationGate(const ModelOperationGate&) = delete;
    ModelOperationGate& operator=(const ModelOperationGate&) = delete;

    void acquire();
    void release();

    // How many callers wait for the gate right now (for diagnostics and tests).
    std::size_t waiterCount() const;

private:
    struct Waiter {
        std::condition_variable wake;
        bool resumed = false;
    };

    mutable std::mutex lock_;
    bool occupied_ = false;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

// Owns a gate for one scope.
class ModelOperationGateOwnership {
public:
    explicit ModelOperationGateOwnership(ModelOperationGate& gate) : gate_(gate) {
        gate_.acquire();
    }
    ~ModelOperationGateOwnership() { gate_.release(); }
    ModelOperationGateOwnership(const ModelOperationGateOwnership&) = delete;
    ModelOperationGateOwnership& operator=(const ModelOperationGateOwnership&) = delete;

private:
    ModelOperationGate& gate_;
};

} // namespace sorvel
