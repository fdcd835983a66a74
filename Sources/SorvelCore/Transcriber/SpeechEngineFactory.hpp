#pragma once

#include "SorvelCore/Transcriber/SpeechModelEngine.hpp"

#include <filesystem>
#include <memory>
#include <stop_token>

namespace sorvel {

// Creates a speech engine from a complete model folder, with its models loaded and warmed up
// (blocking). The engine never fetches model files itself. Fails with CancellationError when
// stopped, any other exception for a folder it cannot load.
class SpeechEngineFactory {
public:
    virtual ~SpeechEngineFactory() = default;
    virtual std::shared_ptr<SpeechModelEngine>
    createEngine(const std::filesystem::path& modelFolder, std::stop_token stop) const = 0;
};

// The production engine of this build; the model manager's load uses it unless given another.
const SpeechEngineFactory& defaultSpeechEngineFactory();

} // namespace sorvel
