/*
 * Implements the gate as a queue in which each waiter sleeps on its own condition variable, so
 * release() wakes only the oldest.
 */
#include "SorvelCore/Transcriber/ModelOperationGate.hpp"

namespace sorvel {

void ModelOperationGate::acquire() {
    std::unique_lock guard(lock_);
    if (!occupied_) {
        occupied_ = true;
        return;
    }
    auto waiter = std::make_shared<Waiter>();
    waiters_.push_back(waiter);
    // The flag, not the wakeup, grants ownership; a spurious wakeup sleeps again.
    waiter->wake.wait(guard, [&] { return waiter->resumed; });
}

void ModelOperationGate::release() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard guard(lock_);
        if (!waiters_.empty()) {
            // Ownership passes directly: occupied stays true.
            next = std::move(waiters_.front());
            waiters_.pop_front();
            next->resumed = true;
        } else {
            occupied_ = false;
        }
    }
    // The shared pointer keeps the waiter alive even if acquire() has already returned.
    if (next)
        next->wake.notify_one();
}

std::size_t ModelOperationGate::waiterCount() const {
    std::lock_guard guard(lock_);
    return waiters_.size();
}

} // namespace sorvel
