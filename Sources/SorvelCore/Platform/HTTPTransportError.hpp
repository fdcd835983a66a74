#pragma once

#include <stdexcept>
#include <string>

namespace sorvel {

// An exchange that failed below HTTP (no connection, TLS, time-out, cancelled, broken off, an
// answer larger than the request's cap).
// what() is the transport library's own description; it never holds header values.
class HTTPTransportError : public std::runtime_error {
public:
    enum class Kind { timedOut, cancelled, responseTooLarge, other };

    HTTPTransportError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

} // namespace sorvel
