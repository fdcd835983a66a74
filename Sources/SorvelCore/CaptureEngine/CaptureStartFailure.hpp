#pragma once

#include "SorvelCore/Contracts/SorvelError.hpp"

#include <string>

namespace sorvel {

// A recording could not start because the sound server did not serve it. It is the
// captureFailed error the failing step always raised, with the same message, and it also tells
// what kind of trouble the server gave, so the application can tell a server that does not
// answer from one that refuses us (only a refusal is a matter of access) and from a chosen
// microphone that is not connected.
class CaptureStartFailure : public SorvelError {
public:
    enum class Kind {
        // No answer to the connection within the connection's time limit.
        connectionTimedOut,
        // The connection failed otherwise: nothing listens, or the server went away.
        connectionFailed,
        // Connected, but the server did not answer for a stream (or a query) in time.
        streamTimedOut,
        // The server refused us access, on connecting or for a stream.
        accessRefused,
        // The microphone the user chose is not among the server's input devices (unplugged).
        deviceNotFound,
        // Any other refusal of the server.
        other,
    };
    // Where the start was when the server failed it.
    enum class Stage { connecting, afterConnecting };

    CaptureStartFailure(std::string message, Kind kind);

    Kind kind() const { return kind_; }

    // The kind of a failure at `stage`, from the client library's words for its error
    // (PulseAudioError's text).
    static Kind kindFor(Stage stage, const std::string& soundServerText);
    // The same failure under a longer message.
    CaptureStartFailure withMessage(std::string message) const;

private:
    Kind kind_;
};

} // namespace sorvel
