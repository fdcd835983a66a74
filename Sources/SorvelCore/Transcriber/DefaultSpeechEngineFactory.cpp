#include "SorvelCore/Transcriber/SpeechEngineFactory.hpp"
#include "SorvelCore/Transcriber/WhisperSpeechEngine.hpp"

namespace sorvel {

namespace {
// Our Whisper engine, loaded from the folder and prewarmed; it never downloads anything.
class WhisperEngineFactory final : public SpeechEngineFactory {
public:
    std::shared_ptr<SpeechModelEngine> createEngine(const std::filesystem::path& modelFolder,
                                                    std::stop_token stop) const override {
        return WhisperSpeechEngine::create(modelFolder, stop);
    }
};
} // namespace

const SpeechEngineFactory& defaultSpeechEngineFactory() {
    static const WhisperEngineFactory factory;
    return factory;
}

} // namespace sorvel
