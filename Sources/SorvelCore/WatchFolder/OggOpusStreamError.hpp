#pragma once

#include <stdexcept>
#include <string>

namespace sorvel {

// A failure of OggOpusStream: either the file could not be read at all (missing, unreadable,
// an I/O error) or its bytes are not an Ogg Opus stream that decodes.
class OggOpusStreamError : public std::runtime_error {
public:
    enum class Kind { unreadable, malformed };

    OggOpusStreamError(Kind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

} // namespace sorvel
