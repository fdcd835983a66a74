#pragma once

#include <string>

namespace sorvel {

// Why the system-audio capture ended on its own: a failure with the sound server's text, or the
// user ending our record stream from outside.
struct StreamStopReason {
    enum class Kind { failure, userStopped };
    Kind kind;
    // The failure's text; empty for userStopped.
    std::string message;

    static StreamStopReason failure(std::string message) {
        return {Kind::failure, std::move(message)};
    }
    static StreamStopReason userStopped() { return {Kind::userStopped, {}}; }
    friend bool operator==(const StreamStopReason&, const StreamStopReason&) = default;
};

} // namespace sorvel
