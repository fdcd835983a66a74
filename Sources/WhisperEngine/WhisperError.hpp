#pragma once

#include <stdexcept>
#include <string>

namespace sorvel::whisper {

// The engine's one error type. The message is complete and names the file, tensor or value at
// fault; the kind tells callers what went wrong without parsing the text.
class WhisperError : public std::runtime_error {
public:
    enum class Kind {
        modelFiles,   // a model file is missing, unreadable or inconsistent
        invalidInput, // the caller passed something the engine cannot use
        notLoaded,    // the engine has no model loaded
    };

    WhisperError(Kind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

} // namespace sorvel::whisper
