#pragma once

#include <functional>
#include <memory>

namespace sorvel {

class PulseAudioMainloop;

// Tells when the sound server's input devices may have changed (a source appeared, changed or
// went away), over a connection of its own, so a list of microphones can be asked for again.
// The handler runs on the connection's own thread and must only post or record, never block;
// it is never called once the destructor has begun.
class InputDeviceWatch {
public:
    // Blocking: connects (up to the server's answer time) and subscribes; throws
    // PulseAudioError when the server cannot be reached.
    explicit InputDeviceWatch(std::function<void()> onChange);
    // Blocking until disconnected.
    ~InputDeviceWatch();
    InputDeviceWatch(const InputDeviceWatch&) = delete;
    InputDeviceWatch& operator=(const InputDeviceWatch&) = delete;

private:
    std::unique_ptr<PulseAudioMainloop> loop_;
};

} // namespace sorvel
