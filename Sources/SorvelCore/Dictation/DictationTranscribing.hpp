#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

namespace sorvel {

// Turns one dictation take into a line of plain text with the dictation speech model, and
// loads or unloads that model. Every call blocks and may be made from any thread; a stop
// request ends a call with CancellationError.
class DictationTranscribing {
public:
    virtual ~DictationTranscribing() = default;

    // The dictated text, possibly empty. Throws what loading the model or recognising throws.
    virtual std::string transcribeToText(const std::filesystem::path& file,
                                         std::stop_token stop = {}) = 0;

    // Loads the dictation model and leaves it loaded. Throws what loading throws.
    virtual void prewarm(std::stop_token stop = {}) = 0;

    // Unloads the model once no use of it is running. Never throws.
    virtual void release() = 0;
};

} // namespace sorvel
