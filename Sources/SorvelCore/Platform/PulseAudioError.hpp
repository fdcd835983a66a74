#pragma once

#include <stdexcept>
#include <string>

namespace sorvel {

// A failure of the PulseAudio client library or the sound server; what() is the library's own
// text (pa_strerror), for example "Connection refused".
class PulseAudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace sorvel
