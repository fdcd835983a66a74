#pragma once

#include "WhisperEngine/WeightMatrix.hpp"

#include <vector>

namespace sorvel::whisper {

// A fully connected layer: y = x·Wᵀ + b, with W stored as [outputWidth][inputWidth] (the
// checkpoint's own layout), in fp32 or half precision. `bias` (always fp32) is empty for layers
// without one (the attention key).
struct LinearWeights {
    int inputWidth = 0;
    int outputWidth = 0;
    WeightMatrix weight;
    WeightVector bias;
};

struct LayerNormWeights {
    WeightVector gain;
    WeightVector bias;
};

struct AttentionWeights {
    LinearWeights query;
    LinearWeights key;
    LinearWeights value;
    LinearWeights output;
};

struct EncoderLayerWeights {
    LayerNormWeights attentionNorm;
    AttentionWeights attention;
    LayerNormWeights feedForwardNorm;
    LinearWeights feedForwardIn;
    LinearWeights feedForwardOut;
};

struct DecoderLayerWeights {
    LayerNormWeights selfAttentionNorm;
    AttentionWeights selfAttention;
    LayerNormWeights crossAttentionNorm;
    AttentionWeights crossAttention;
    LayerNormWeights feedForwardNorm;
    LinearWeights feedForwardIn;
    LinearWeights feedForwardOut;
};

// The convolutions are kept as linear layers over im2col rows: weight [out][in·3] is exactly
// the checkpoint's [out][in][3] tensor.
struct EncoderWeights {
    LinearWeights convolution1;
    LinearWeights convolution2;
    WeightVector positions; // [audio positions][width]
    std::vector<EncoderLayerWeights> layers;
    LayerNormWeights finalNorm;
};

struct DecoderWeights {
    WeightMatrix tokenEmbedding; // [vocabulary][width]; also the output projection
    WeightVector positions;      // [text positions][width]
    std::vector<DecoderLayerWeights> layers;
    LayerNormWeights finalNorm;
};

} // namespace sorvel::whisper
