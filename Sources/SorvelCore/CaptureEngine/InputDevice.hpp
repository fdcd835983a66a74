#pragma once

#include <string>

namespace sorvel {

// An input device as the microphone pickers list it: the persistent unique ID (the sound
// server's source name) and the display name (the source's description).
struct InputDevice {
    std::string uid;
    std::string name;

    friend bool operator==(const InputDevice&, const InputDevice&) = default;
};

} // namespace sorvel
