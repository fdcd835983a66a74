#pragma once

#include "WhisperEngine/ComputeContext.hpp"
#include "WhisperEngine/DecoderState.hpp"
#include "WhisperEngine/WhisperEncoder.hpp"
#include "WhisperEngine/WhisperModel.hpp"

#include <memory>
#include <span>
#include <vector>

namespace sorvel::whisper {

enum class LogitRows { lastToken, everyToken };

// Whisper's text decoder: token and position embeddings, pre-norm blocks of causal
// self-attention (with a key/value cache), cross-attention over the encoder output and an MLP,
// a final layer norm and the output projection tied to the token embedding.
class WhisperDecoder {
public:
    // A state with no tokens for `encoded`, with the cross-attention keys and values of every
    // layer computed. Throws WhisperError(invalidInput) if `encoded` does not fit the model.
    static DecoderState start(const WhisperModel& model, const EncoderOutput& encoded,
                              ComputeContext& context);

    // Appends `tokens` to the state's sequence and returns their logits, [rows][vocabulary]:
    // one row for the last token or one for each of `tokens`. Throws WhisperError(invalidInput)
    // for an empty list, an id outside the vocabulary or a sequence longer than the model's
    // text positions; the state is then unchanged.
    static std::vector<float> run(const WhisperModel& model, DecoderState& state,
                                  std::span<const TokenID> tokens, ComputeContext& context,
                                  LogitRows rows = LogitRows::lastToken);
};

} // namespace sorvel::whisper
