#pragma once

#include <mutex>

namespace sorvel {

// Whether other processing holds the models right now, so dictation must not keep its model
// loaded. Set on the GUI thread; read from any thread (the transcriber asks after each use).
class DictationWarmState {
public:
    void setBlocked(bool blocked) {
        const std::lock_guard lock(m_lock);
        m_blocked = blocked;
    }

    bool isBlocked() const {
        const std::lock_guard lock(m_lock);
        return m_blocked;
    }

private:
    mutable std::mutex m_lock;
    bool m_blocked = false;
};

} // namespace sorvel
