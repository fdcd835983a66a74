#include "WhisperEngine/WhisperEncoder.hpp"

#include "WhisperEngine/TensorMath.hpp"
#include "WhisperEngine/WhisperError.hpp"

#include <cmath>

namespace sorvel::whisper {

namespace {

using std::size_t;

// Rows of a kernel-3, padding-1 convolution's input patches: patch[t][c·3 + k] =
// input[stride·t + k − 1][c], zero outside; input is [inputLength][channels] (time-major).
std::vector<float> convolutionPatches(ComputeContext& context, const float* input, int inputLength,
                                      int channels, int stride, int outputLength) {
    std::vector<float> patches(
        static_cast<size_t>(outputLength) * static_cast<size_t>(channels) * 3, 0.0f);
    context.parallelFor(static_cast<size_t>(outputLength), 32, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            float* patch = patches.data() + t * static_cast<size_t>(channels) * 3;
            for (int k = 0; k < 3; ++k) {
                const long long source = static_cast<long long>(t) * stride + k - 1;
                if (source < 0 || source >= inputLength)
                    continue;
                const float* row =
                    input + static_cast<size_t>(source) * static_cast<size_t>(channels);
                for (int c = 0; c < channels; ++c)
                    patch[static_cast<size_t>(c) * 3 + static_cast<size_t>(k)] = row[c];
            }
        }
    });
    return patches;
}

void encoderBlock(ComputeContext& context, const EncoderLayerWeights& layer, int headCount,
                  int rowCount, int width, std::vector<float>& x) {
    const size_t cells = static_cast<size_t>(rowCount) * static_cast<size_t>(width);
    std::vector<float> normed(cells), query(cells), key(cells), value(cells), mixed(cells),
        projected(cells);
    // x = x + attn(attn_ln(x))
    tensor_math::layerNorm(context, x.data(), rowCount, width, layer.attentionNorm, normed.data());
    tensor_math::linear(context, normed.data(), rowCount, layer.attention.query, query.data());
    tensor_math::linear(context, normed.data(), rowCount, layer.attention.key, key.data());
    tensor_math::linear(context, normed.data(), rowCount, layer.attention.value, value.data());
    // The reference scales q and k by headWidth^−¼ each; scaling q by headWidth^−½ is the same.
    const float scale = 1.0f / std::sqrt(static_cast<float>(width / headCount));
    for (float& q : query)
        q *= scale;
    tensor_math::attention(context, query.data(), rowCount, key.data(), value.data(), rowCount,
                           headCount, width, -1, mixed.data());
    tensor_math::linear(context, mixed.data(), rowCount, layer.attention.output, projected.data());
    tensor_math::add(context, x.data(), projected.data(), cells);
    // x = x + mlp(mlp_ln(x))
    tensor_math::layerNorm(context, x.data(), rowCount, width, layer.feedForwardNorm,
                           normed.data());
    std::vector<float> hidden(static_cast<size_t>(rowCount) *
                              static_cast<size_t>(layer.feedForwardIn.outputWidth));
    tensor_math::linear(context, normed.data(), rowCount, layer.feedForwardIn, hidden.data());
    tensor_math::gelu(context, hidden.data(), hidden.size());
    tensor_math::linear(context, hidden.data(), rowCount, layer.feedForwardOut, projected.data());
    tensor_math::add(context, x.data(), projected.data(), cells);
}

} // namespace

EncoderOutput WhisperEncoder::encode(const WhisperModel& model, const MelSpectrogram& window,
                                     ComputeContext& context) {
    const ModelConfig& config = model.config();
    if (window.melBinCount != config.melBinCount || window.frameCount != windowFrameCount ||
        window.values.size() != static_cast<size_t>(window.melBinCount) * windowFrameCount)
        throw WhisperError(WhisperError::Kind::invalidInput,
                           "The encoder needs " + std::to_string(config.melBinCount) +
                               " mel bins × 3000 frames, got " +
                               std::to_string(window.melBinCount) + " × " +
                               std::to_string(window.frameCount));
    const EncoderWeights& weights = model.encoder();
    const int width = config.modelWidth;
    const int positions = config.audioPositionCount;

    // The mel window as [frame][bin], the layout the patches read.
    std::vector<float> frames(window.values.size());
    for (int m = 0; m < window.melBinCount; ++m)
        for (int f = 0; f < windowFrameCount; ++f)
            frames[static_cast<size_t>(f) * static_cast<size_t>(window.melBinCount) +
                   static_cast<size_t>(m)] = window.at(m, f);

    // x = gelu(conv1(x)); x = gelu(conv2(x))
    auto patches = convolutionPatches(context, frames.data(), windowFrameCount, window.melBinCount,
                                      1, windowFrameCount);
    std::vector<float> first(static_cast<size_t>(windowFrameCount) * static_cast<size_t>(width));
    tensor_math::linear(context, patches.data(), windowFrameCount, weights.convolution1,
                        first.data());
    tensor_math::gelu(context, first.data(), first.size());
    patches = convolutionPatches(context, first.data(), windowFrameCount, width, 2, positions);
    EncoderOutput output;
    output.frameCount = positions;
    output.width = width;
    output.values.resize(static_cast<size_t>(positions) * static_cast<size_t>(width));
    tensor_math::linear(context, patches.data(), positions, weights.convolution2,
                        output.values.data());
    tensor_math::gelu(context, output.values.data(), output.values.size());

    // x = (x + positional_embedding)
    tensor_math::add(context, output.values.data(), weights.positions.data(), output.values.size());
    for (const auto& layer : weights.layers)
        encoderBlock(context, layer, config.encoderHeadCount, positions, width, output.values);
    // x = ln_post(x)
    std::vector<float> normed(output.values.size());
    tensor_math::layerNorm(context, output.values.data(), positions, width, weights.finalNorm,
                           normed.data());
    output.values = std::move(normed);
    return output;
}

} // namespace sorvel::whisper
