/*
 * Connects the model, the mel front end and the compute context behind one object. The front end
 * is built for the loaded model's mel bin count, so load and unload change the two together. Calls
 * that need a model go through model(), which throws before anything is dereferenced.
 */
#include "WhisperEngine/WhisperEngine.hpp"

#include "WhisperEngine/WhisperError.hpp"

namespace sorvel::whisper {

WhisperEngine::WhisperEngine(EngineOptions options)
    : context_(std::make_unique<ComputeContext>(options.threadCount)) {}

void WhisperEngine::load(const ModelFiles& files) {
    // Both new parts are built in locals first; if either throws, the members still hold the
    // previous model and its matching front end.
    auto model = WhisperModel::load(files);
    LogMelSpectrogram frontEnd(model->config().melBinCount);
    model_ = std::move(model);
    frontEnd_.emplace(std::move(frontEnd));
}

void WhisperEngine::unload() {
    model_.reset();
    frontEnd_.reset();
}

const std::shared_ptr<const WhisperModel>& WhisperEngine::model() const {
    if (!model_)
        throw WhisperError(WhisperError::Kind::notLoaded, "No speech model is loaded");
    return model_;
}

void WhisperEngine::setThreadCount(int threadCount) {
    if (threadCount != context_->threadCount())
        context_ = std::make_unique<ComputeContext>(threadCount);
}

MelSpectrogram WhisperEngine::melSpectrogram(std::span<const float> samples) const {
    // Called only for its check: frontEnd_ is empty exactly when no model is loaded.
    model();
    context_->useForBLAS();
    return frontEnd_->compute(samples);
}

EncoderOutput WhisperEngine::encode(std::span<const float> samples) {
    model();
    context_->useForBLAS();
    return WhisperEncoder::encode(loadedModel(), frontEnd_->computeWindow(samples), *context_);
}

EncoderOutput WhisperEngine::encodeMel(const MelSpectrogram& window) {
    return WhisperEncoder::encode(loadedModel(), window, *context_);
}

DecoderState WhisperEngine::startDecoding(const EncoderOutput& encoded) {
    return WhisperDecoder::start(loadedModel(), encoded, *context_);
}

std::vector<float> WhisperEngine::decode(DecoderState& state, std::span<const TokenID> tokens,
                                         LogitRows rows) {
    return WhisperDecoder::run(loadedModel(), state, tokens, *context_, rows);
}

} // namespace sorvel::whisper
