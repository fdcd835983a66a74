#pragma once

#include "SorvelApp/Support/InputDeviceChangeSource.hpp"

#include <memory>

namespace sorvel {

// Input-device changes from the sound server. Connecting blocks, so the connection is made and
// held on a thread of its own; its reports reach the GUI thread through the event loop. A server
// that cannot be reached gives no callbacks (each opening of the panel still lists the devices).
class SoundServerDeviceMonitor final : public InputDeviceChangeSource {
public:
    SoundServerDeviceMonitor();
    // Waits for the connection's thread: at most as long as a connection attempt.
    ~SoundServerDeviceMonitor() override;

    void start(std::function<void()> onChange) override;
    void stop() override;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace sorvel
