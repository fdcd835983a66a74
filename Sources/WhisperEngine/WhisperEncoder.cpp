/*
 * Turns one mel window into the encoder's output. The window is checked and transposed, then two
 * convolutions run as linear layers over patches of three neighbouring rows, and the second halves
 * the time axis. From there a single buffer, the values of the returned output, is updated in
 * place by the position embedding, every encoder block and the final norm. Intermediate results
 * live in the context's scratch slots, which later steps and layers reuse, so each result must be
 * consumed before its slot is filled again.
 */
#include "WhisperEngine/WhisperEncoder.hpp"

#include "WhisperEngine/MatrixProduct.hpp"
#include "WhisperEngine/TensorMath.hpp"
#include "WhisperEngine/WhisperError.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sorvel::whisper {

namespace {

using std::size_t;

// Work buffers of one encoder pass (slot 0 belongs to the attention scores).
enum Slot : size_t {
    // Buffers that are in use together need different slots: the frames, for example, are read
    // while the patches are written.
    frameSlot = 1,
    patchSlot,
    firstSlot,
    normedSlot,
    querySlot,
    keySlot,
    valueSlot,
    mixedSlot,
    hiddenSlot
};

// Rows of a kernel-3, padding-1 convolution's input patches: patch[t][c·3 + k] =
// input[stride·t + k − 1][c], zero outside; input is [inputLength][channels] (time-major).
float* convolutionPatches(ComputeContext& context, const float* input, int inputLength,
                          int channels, int stride, int outputLength) {
    // Three taps per channel, the same width as a row of the flattened convolution weights, so one
    // row product gives one output channel at one time step.
    const size_t patchWidth = static_cast<size_t>(channels) * 3;
    float* patches = context.scratch(patchSlot, static_cast<size_t>(outputLength) * patchWidth);
    // Each t writes only its own patch row, so the ranges can run on several threads without
    // locking.
    context.parallelFor(static_cast<size_t>(outputLength), 32, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            float* patch = patches + t * patchWidth;
            for (int k = 0; k < 3; ++k) {
                // Signed, because the first source is −1. With stride 2 and 3000 input rows, t = 0
                // reads rows −1, 0 and 1, the first as zeros, and t = 1499 reads 2997 to 2999.
                // With stride 1, t = 2999 ends on row 3000, again zeros.
                const long long source = static_cast<long long>(t) * stride + k - 1;
                const float* row =
                    input + static_cast<size_t>(source) * static_cast<size_t>(channels);
                const bool inside = source >= 0 && source < inputLength;
                for (int c = 0; c < channels; ++c)
                    patch[static_cast<size_t>(c) * 3 + static_cast<size_t>(k)] =
                        inside ? row[c] : 0.0f;
            }
        }
    });
    return patches;
}

// Applies one transformer block to x in place. Nothing is computed while the plan is built: the
// calls only record phases over these buffers, and the final parallelPhases call runs them in the
// order they were appended.
void encoderBlock(ComputeContext& context, const EncoderLayerWeights& layer, int headCount,
                  int rowCount, int width, float* x) {
    using tensor_math::Epilogue;
    const VectorKernels& kernels = context.kernels();
    const size_t cells = static_cast<size_t>(rowCount) * static_cast<size_t>(width);
    float* normed = context.scratch(normedSlot, cells);
    float* query = context.scratch(querySlot, cells);
    float* key = context.scratch(keySlot, cells);
    float* value = context.scratch(valueSlot, cells);
    float* mixed = context.scratch(mixedSlot, cells);
    // The MLP's inner layer has its own width, so its buffer is sized separately from the others.
    const size_t hiddenCells =
        static_cast<size_t>(rowCount) * static_cast<size_t>(layer.feedForwardIn.outputWidth);
    float* hidden = context.scratch(hiddenSlot, hiddenCells);
    // One packing buffer serves every product: they run one after the other.
    size_t packed = 0;
    // Takes the largest need of the six layers. It can stay zero, and then no packing buffer is
    // requested and the phases get a null pointer.
    for (const LinearWeights* linear :
         {&layer.attention.query, &layer.attention.key, &layer.attention.value,
          &layer.attention.output, &layer.feedForwardIn, &layer.feedForwardOut})
        packed = std::max(packed, tensor_math::linearScratchFloats(kernels, rowCount, *linear));
    float* packing = packed ? multiplyScratch(context, packed) : nullptr;

    // The block as a plan of phases: whichever thread ends one starts the next, so on a busy
    // machine the work goes on while the calling thread is held back.
    std::vector<ComputeContext::Phase> plan;
    // The epilogue decides what happens to each product: overwrite the output, add to it, or store
    // it through GELU.
    const auto linear = [&](const float* input, const LinearWeights& weights, float* output,
                            Epilogue epilogue) {
        tensor_math::appendLinearPhases(kernels, input, rowCount, weights, output, epilogue,
                                        packing, plan);
    };
    // x = x + attn(attn_ln(x))
    plan.push_back(tensor_math::layerNormPhase(x, rowCount, width, layer.attentionNorm, normed));
    linear(normed, layer.attention.query, query, Epilogue::store);
    linear(normed, layer.attention.key, key, Epilogue::store);
    linear(normed, layer.attention.value, value, Epilogue::store);
    // The reference scales q and k by headWidth^−¼ each; scaling q by headWidth^−½ is the same.
    plan.push_back(tensor_math::scalePhase(
        query, cells, 1.0f / std::sqrt(static_cast<float>(width / headCount))));
    // Self-attention: queries, keys and values come from the same rows, so both row counts are
    // equal. The scale queued just before has to precede this phase; a width of 384 with 6 heads
    // gives a head width of 64 and a query scale of 1/8.
    plan.push_back(tensor_math::attentionPhase(kernels, query, rowCount, key, value, rowCount,
                                               headCount, width, -1, mixed));
    // Adding to x forms the residual connection. It works because the earlier phases only read x,
    // so it still holds the block's input here.
    linear(mixed, layer.attention.output, x, Epilogue::addToOutput);
    // x = x + mlp(mlp_ln(x))
    plan.push_back(tensor_math::layerNormPhase(x, rowCount, width, layer.feedForwardNorm, normed));
    // The activation is part of this product, so the next one reads hidden values that have
    // already passed through GELU.
    linear(normed, layer.feedForwardIn, hidden, Epilogue::gelu);
    linear(hidden, layer.feedForwardOut, x, Epilogue::addToOutput);
    context.parallelPhases(context.threadCount(), plan);
}

} // namespace

// Checks the window before any work, including the number of stored values, so that a header that
// disagrees with its data is rejected too.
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
    float* frames = context.scratch(frameSlot, window.values.size());
    // With 80 bins, bin 5 of frame 2 lands at 2·80 + 5 = 165, so each frame's bins lie side by
    // side.
    for (int m = 0; m < window.melBinCount; ++m)
        for (int f = 0; f < windowFrameCount; ++f)
            frames[static_cast<size_t>(f) * static_cast<size_t>(window.melBinCount) +
                   static_cast<size_t>(m)] = window.at(m, f);

    // x = gelu(conv1(x)); x = gelu(conv2(x))
    const float* patches = convolutionPatches(context, frames, windowFrameCount, window.melBinCount,
                                              1, windowFrameCount);
    const size_t firstCells = static_cast<size_t>(windowFrameCount) * static_cast<size_t>(width);
    float* first = context.scratch(firstSlot, firstCells);
    tensor_math::linear(context, patches, windowFrameCount, weights.convolution1, first);
    tensor_math::gelu(context, first, firstCells);
    // Refills the patch slot, which is free again because the first convolution has finished.
    // Stride 2 pairs the 3000 frames with half as many positions.
    patches = convolutionPatches(context, first, windowFrameCount, width, 2, positions);
    EncoderOutput output;
    output.frameCount = positions;
    output.width = width;
    output.values.resize(static_cast<size_t>(positions) * static_cast<size_t>(width));
    tensor_math::linear(context, patches, positions, weights.convolution2, output.values.data());
    tensor_math::gelu(context, output.values.data(), output.values.size());

    // x = (x + positional_embedding)
    tensor_math::add(context, output.values.data(), weights.positions.data(), output.values.size());
    // Each layer reads what the previous one left in the output buffer, so the layers must run in
    // checkpoint order.
    for (const auto& layer : weights.layers)
        encoderBlock(context, layer, config.encoderHeadCount, positions, width,
                     output.values.data());
    // x = ln_post(x), in place: each row is read whole before it is written
    tensor_math::layerNorm(context, output.values.data(), positions, width, weights.finalNorm,
                           output.values.data());
    return output;
}

} // namespace sorvel::whisper
