#include "SorvelCore/CaptureEngine/InputDeviceWatch.hpp"

#include "SorvelCore/Platform/Native/PulseAudioMainloop.hpp"

namespace sorvel {

InputDeviceWatch::InputDeviceWatch(std::function<void()> onChange)
    : loop_(std::make_unique<PulseAudioMainloop>("Sorvel")) {
    loop_->watchSources(std::move(onChange));
}

InputDeviceWatch::~InputDeviceWatch() {
    try {
        loop_->watchSources(nullptr);
    } catch (const std::exception&) {
        // The server went away: nothing reports any more, and the connection is taken down.
    }
}

} // namespace sorvel
