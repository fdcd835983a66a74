#include "SorvelCore/Transcriber/SpeechEngineFactory.hpp"

#include <stdexcept>

namespace sorvel {

namespace {
// Stands in until the on-device engine is wired in here: loading then fails with a clear
// message (which the model manager reports as modelUnavailable) instead of a missing symbol.
class UnavailableEngineFactory final : public SpeechEngineFactory {
public:
    std::shared_ptr<SpeechModelEngine> createEngine(const std::filesystem::path&,
                                                    std::stop_token) const override {
        throw std::runtime_error("This build contains no speech engine.");
    }
};
} // namespace

const SpeechEngineFactory& defaultSpeechEngineFactory() {
    static const UnavailableEngineFactory factory;
    return factory;
}

} // namespace sorvel
