#pragma once

#include <exception>

namespace sorvel::whisper {

// Thrown when a transcription stops because its stop token was triggered.
class TranscriptionCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The transcription was cancelled"; }
};

} // namespace sorvel::whisper
