#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace sorvel::whisper {

// The dimensions of a Whisper checkpoint as its config.json states them (Hugging Face names in
// the comments). Parsing checks every dimension against sane bounds before anything is sized by
// it, so an absurd file fails with a clear message instead of a giant allocation.
struct ModelConfig {
    int modelWidth = 0;              // d_model
    int encoderLayerCount = 0;       // encoder_layers
    int decoderLayerCount = 0;       // decoder_layers
    int encoderHeadCount = 0;        // encoder_attention_heads
    int decoderHeadCount = 0;        // decoder_attention_heads
    int encoderFeedForwardWidth = 0; // encoder_ffn_dim
    int decoderFeedForwardWidth = 0; // decoder_ffn_dim
    int melBinCount = 0;             // num_mel_bins: 80 or 128
    int audioPositionCount = 0;      // max_source_positions: 1500 frames of 20 ms per window
    int textPositionCount = 0;       // max_target_positions
    int vocabularySize = 0;          // vocab_size

    // Reads and checks `file`; throws WhisperError(modelFiles) naming the file and the key.
    static ModelConfig fromFile(const std::filesystem::path& file);
    // The same from JSON text; `origin` names the source in messages.
    static ModelConfig fromJSONText(const std::string& text, const std::string& origin);

    // The number of weights the checkpoint holds for these dimensions.
    std::uint64_t parameterCount() const;
};

} // namespace sorvel::whisper
