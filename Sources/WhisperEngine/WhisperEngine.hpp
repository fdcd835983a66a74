#pragma once

#include "WhisperEngine/ComputeContext.hpp"
#include "WhisperEngine/LogMelSpectrogram.hpp"
#include "WhisperEngine/WhisperDecoder.hpp"
#include "WhisperEngine/WhisperEncoder.hpp"
#include "WhisperEngine/WhisperModel.hpp"

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sorvel::whisper {

struct EngineOptions {
    // Threads for matrix products and element-wise work; 0 = one per hardware thread.
    int threadCount = 0;
};

// The speech engine's facade: a model loaded from a folder (shared, immutable) plus the threads
// one caller computes with. It takes 16 kHz mono samples in [-1, 1].
//
// Thread safety: an engine serves one caller at a time (it owns one compute context); several
// engines may share one loaded model through model(). Every call blocks until done. Failures
// throw WhisperError: notLoaded when no model is loaded, modelFiles from load(), invalidInput
// for arguments that do not fit the model.
class WhisperEngine {
public:
    explicit WhisperEngine(EngineOptions options = {});

    // Loads a model folder, replacing any loaded model only once the new one has loaded.
    void load(const ModelFiles& files);
    // Releases the model's memory; the engine may load again later.
    void unload();
    bool isLoaded() const { return model_ != nullptr; }

    // The loaded model (throws notLoaded); holding the pointer keeps the model alive.
    const std::shared_ptr<const WhisperModel>& model() const;
    const Tokenizer& tokenizer() const { return model()->tokenizer(); }
    const SpecialTokens& specialTokens() const { return model()->specialTokens(); }

    int threadCount() const { return context_->threadCount(); }
    void setThreadCount(int threadCount);

    // Log-mel features of any number of samples (see LogMelSpectrogram::compute).
    MelSpectrogram melSpectrogram(std::span<const float> samples) const;
    // One 30 s window of samples, padded or cut, through the front end and the encoder.
    EncoderOutput encode(std::span<const float> samples);
    // A 3000-frame mel window (e.g. a slice of melSpectrogram()) through the encoder.
    EncoderOutput encodeMel(const MelSpectrogram& window);

    // A decoder state for one encoded window, then logits for tokens appended to it.
    DecoderState startDecoding(const EncoderOutput& encoded);
    std::vector<float> decode(DecoderState& state, std::span<const TokenID> tokens,
                              LogitRows rows = LogitRows::lastToken);

private:
    const WhisperModel& loadedModel() const { return *model(); }

    std::unique_ptr<ComputeContext> context_;
    std::shared_ptr<const WhisperModel> model_;
    std::optional<LogMelSpectrogram> frontEnd_;
};

} // namespace sorvel::whisper
