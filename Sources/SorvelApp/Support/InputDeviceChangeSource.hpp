#pragma once

#include <functional>

namespace sorvel {

// Tells when the input devices may have changed (a microphone plugged in or unplugged), so a
// list of them is asked for again. GUI thread only: start, stop and the callback all run there.
class InputDeviceChangeSource {
public:
    virtual ~InputDeviceChangeSource() = default;
    // Calls onChange for every later change until stop(). A second start replaces the first
    // callback.
    virtual void start(std::function<void()> onChange) = 0;
    virtual void stop() = 0;
};

} // namespace sorvel
