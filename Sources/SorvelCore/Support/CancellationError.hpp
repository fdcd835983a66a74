#pragma once

#include <exception>
#include <stop_token>

namespace sorvel {

// Thrown by a cancelled operation; never wrapped in another error.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "CancellationError()"; }
};

inline void throwIfCancelled(const std::stop_token& token) {
    if (token.stop_requested())
        throw CancellationError();
}

} // namespace sorvel
