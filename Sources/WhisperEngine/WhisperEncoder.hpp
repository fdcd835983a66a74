#pragma once

#include "WhisperEngine/ComputeContext.hpp"
#include "WhisperEngine/LogMelSpectrogram.hpp"
#include "WhisperEngine/WhisperModel.hpp"

#include <vector>

namespace sorvel::whisper {

// The audio encoder's output for one 30 s window: [frameCount = 1500][width] row-major.
struct EncoderOutput {
    int frameCount = 0;
    int width = 0;
    std::vector<float> values;
};

// Whisper's audio encoder: two convolutions with GELU (the second with stride 2), the fixed
// position embedding, pre-norm transformer blocks and a final layer norm.
class WhisperEncoder {
public:
    // `window` must have the model's mel bin count and exactly 3000 frames; anything else throws
    // WhisperError(invalidInput). Blocks while it computes on the context's threads.
    static EncoderOutput encode(const WhisperModel& model, const MelSpectrogram& window,
                                ComputeContext& context);
};

} // namespace sorvel::whisper
