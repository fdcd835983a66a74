#pragma once

#include "SorvelCore/Transcriber/DecodingOptions.hpp"
#include "SorvelCore/Transcriber/TranscriptionResult.hpp"

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace sorvel {

// A loaded speech engine, shared by reference. Model sessions serialize its use: an
// implementation need not be safe for concurrent calls. Destroying it releases the engine
// without unloading first; unloading is always an explicit step.
class SpeechModelEngine {
public:
    virtual ~SpeechModelEngine() = default;

    // The folder the engine was loaded from.
    virtual std::filesystem::path modelFolder() const = 0;

    // Transcribes the audio file at the path (blocking). Gives the engine's results unchanged;
    // a stop request ends it with CancellationError.
    virtual std::vector<TranscriptionResult> transcribe(const std::string& audioPath,
                                                        const DecodingOptions& options,
                                                        std::stop_token stop) = 0;

    // Releases the loaded models (blocking, cannot fail). The object stays valid but must not
    // transcribe afterwards.
    virtual void unload() noexcept = 0;
};

} // namespace sorvel
