#pragma once

#include <functional>

namespace sorvel {

// Tells when a volume was mounted or unmounted, whichever it was. GUI thread only: start, stop
// and the callback all run there.
class MountChangeSource {
public:
    virtual ~MountChangeSource() = default;
    // Calls onChange for every later change of the mount table until stop(). A second start
    // replaces the first callback.
    virtual void start(std::function<void()> onChange) = 0;
    virtual void stop() = 0;
};

} // namespace sorvel
