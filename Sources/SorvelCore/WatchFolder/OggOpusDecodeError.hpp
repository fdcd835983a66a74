#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace sorvel {

// A failed conversion of an Ogg Opus file, classified for the processor:
// `corruptContainer` — the file reads but is not a decodable Ogg Opus stream (give up on it);
// `transient` — the file cannot be read, or it decodes and the conversion failed anyway, for
// example while writing (try again later). underlying() is always the conversion's own error,
// and what() its text.
class OggOpusDecodeError : public std::runtime_error {
public:
    enum class Kind { corruptContainer, transient };

    OggOpusDecodeError(Kind kind, std::exception_ptr underlying);

    Kind kind() const { return kind_; }
    std::exception_ptr underlying() const { return underlying_; }

private:
    Kind kind_;
    std::exception_ptr underlying_;
};

} // namespace sorvel
