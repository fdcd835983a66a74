#include "WhisperEngine/WhisperDecoder.hpp"

#include "WhisperEngine/TensorMath.hpp"
#include "WhisperEngine/WhisperError.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sorvel::whisper {

namespace {

using std::size_t;

[[noreturn]] void invalid(const std::string& message) {
    throw WhisperError(WhisperError::Kind::invalidInput, message);
}

// Work buffers of one decoder call (slot 0 belongs to the attention scores).
enum Slot : size_t { xSlot = 1, normedSlot, querySlot, mixedSlot, hiddenSlot, blocksSlot };

// The self-attention cache grows by a row per token into memory reserved for all positions.
// Faulting those pages in one by one as the rows reach them costs an exception each, which on
// some machines (virtual ones under load) is tens of microseconds: instead, whenever the
// cache's end enters another stretch of `stretchBytes`, that stretch and the next are made
// present with one call. Only a hint: where the kernel lacks it, pages fault in as before.
// Called before the cache grows from its size to `newSize` within its capacity.
void prefaultCacheRows(const std::vector<float>& cache, std::size_t newSize) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t stretchBytes = std::uintptr_t{64} << 10;
    const std::size_t oldSize = cache.size();
    const auto begin = reinterpret_cast<std::uintptr_t>(cache.data());
    const std::uintptr_t oldEnd = begin + oldSize * sizeof(float);
    const std::uintptr_t newEnd = begin + newSize * sizeof(float);
    const std::uintptr_t reserved = begin + cache.capacity() * sizeof(float);
    if (newEnd == oldEnd || (oldSize != 0 && oldEnd / stretchBytes == (newEnd - 1) / stretchBytes))
        return;
    constexpr std::uintptr_t pageBytes = 4096;
    const std::uintptr_t from = oldEnd / pageBytes * pageBytes;
    const std::uintptr_t to = std::min(((newEnd - 1) / stretchBytes + 2) * stretchBytes,
                                       reserved / pageBytes * pageBytes);
    if (from < to)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)cache;
    (void)newSize;
#endif
}

// The bytes a decoding step with `tokenCount` tokens in the sequence after it streams: every
// weight, the cross-attention cache and the self-attention cache, once each.
size_t stepBytes(const WhisperModel& model, const CrossAttentionCache& cross, int tokenCount) {
    const DecoderWeights& weights = model.decoder();
    const auto d = static_cast<size_t>(model.config().modelWidth);
    const size_t crossElementBytes = cross.keyHalves.empty() ? 4 : 2;
    size_t bytes = weights.tokenEmbedding.byteCount();
    for (const auto& layer : weights.layers)
        for (const LinearWeights* linear :
             {&layer.selfAttention.query, &layer.selfAttention.key, &layer.selfAttention.value,
              &layer.selfAttention.output, &layer.crossAttention.query,
              &layer.crossAttention.output, &layer.feedForwardIn, &layer.feedForwardOut})
            bytes += linear->weight.byteCount();
    bytes +=
        weights.layers.size() * 2 * static_cast<size_t>(cross.frameCount) * d * crossElementBytes;
    bytes += weights.layers.size() * 2 * static_cast<size_t>(tokenCount) * d * sizeof(float);
    return bytes;
}

// How many threads a step of `bytes` is worth: a thread that joins should get at least about a
// megabyte of them, or waking it costs more than its share saves.
int stepMemberCount(size_t bytes, const ComputeContext& context) {
    constexpr size_t bytesPerMember = size_t{1} << 20;
    const size_t worth = std::max<size_t>(1, bytes / bytesPerMember);
    return static_cast<int>(std::min(worth, static_cast<size_t>(context.threadCount())));
}

} // namespace

DecoderState WhisperDecoder::start(const WhisperModel& model, const EncoderOutput& encoded,
                                   ComputeContext& context) {
    const ModelConfig& config = model.config();
    if (encoded.width != config.modelWidth || encoded.frameCount < 1 ||
        encoded.frameCount > config.audioPositionCount ||
        encoded.values.size() !=
            static_cast<size_t>(encoded.frameCount) * static_cast<size_t>(encoded.width))
        invalid("The encoder output does not fit this model's decoder");
    auto cross = std::make_shared<CrossAttentionCache>();
    cross->frameCount = encoded.frameCount;
    cross->pool = context.bufferPool();
    const size_t cells = encoded.values.size();
    for (const auto& layer : model.decoder().layers) {
        // The cross-attention keys and values depend only on the audio: computed once.
        auto keys = cross->pool->take(cells);
        auto values = cross->pool->take(cells);
        tensor_math::linear(context, encoded.values.data(), encoded.frameCount,
                            layer.crossAttention.key, keys.data());
        tensor_math::linear(context, encoded.values.data(), encoded.frameCount,
                            layer.crossAttention.value, values.data());
        if (!model.holdsHalfWeights()) {
            cross->keys.push_back(std::move(keys));
            cross->values.push_back(std::move(values));
            continue;
        }
        // Every decoding step reads all of them: f16 halves those bytes. Stored head by head,
        // each attention task of a step streams one stretch of memory.
        auto keyHalves = cross->pool->takeHalves(cells);
        auto valueHalves = cross->pool->takeHalves(cells);
        const auto frames = static_cast<size_t>(encoded.frameCount);
        const auto width = static_cast<size_t>(config.modelWidth);
        const auto headWidth = width / static_cast<size_t>(config.decoderHeadCount);
        context.parallelFor(frames, 64, [&](size_t begin, size_t end) {
            for (size_t f = begin; f < end; ++f)
                for (size_t h = 0; h < static_cast<size_t>(config.decoderHeadCount); ++h) {
                    const size_t from = f * width + h * headWidth;
                    const size_t to = (h * frames + f) * headWidth;
                    context.kernels().narrowToFloat16(keys.data() + from, keyHalves.data() + to,
                                                      headWidth);
                    context.kernels().narrowToFloat16(values.data() + from, valueHalves.data() + to,
                                                      headWidth);
                }
        });
        cross->pool->giveBack(std::move(keys));
        cross->pool->giveBack(std::move(values));
        cross->keyHalves.push_back(std::move(keyHalves));
        cross->valueHalves.push_back(std::move(valueHalves));
    }
    DecoderState state;
    state.cross_ = std::move(cross);
    state.width_ = config.modelWidth;
    state.selfKeys_.resize(model.decoder().layers.size());
    state.selfValues_.resize(model.decoder().layers.size());
    return state;
}

std::vector<float> WhisperDecoder::run(const WhisperModel& model, DecoderState& state,
                                       std::span<const TokenID> tokens, ComputeContext& context,
                                       LogitRows rows) {
    const ModelConfig& config = model.config();
    const DecoderWeights& weights = model.decoder();
    if (!state.cross_ || state.width_ != config.modelWidth ||
        state.selfKeys_.size() != weights.layers.size())
        invalid("The decoder state was not started for this model");
    if (tokens.empty())
        invalid("The decoder needs at least one token");
    for (const TokenID token : tokens)
        if (token < 0 || token >= config.vocabularySize)
            invalid("Token id " + std::to_string(token) + " is outside the vocabulary");
    const int past = state.tokenCount_;
    const int count = static_cast<int>(tokens.size());
    if (past + count > config.textPositionCount)
        invalid("A token sequence of " + std::to_string(past + count) + " exceeds the decoder's " +
                std::to_string(config.textPositionCount) + " positions");

    const int width = config.modelWidth;
    const size_t d = static_cast<size_t>(width);
    const size_t cells = static_cast<size_t>(count) * d;
    // x = token_embedding(x) + positional_embedding[offset : offset + x.shape[-1]]
    float* x = context.scratch(xSlot, cells);
    for (int i = 0; i < count; ++i) {
        float* row = x + static_cast<size_t>(i) * d;
        const int token = tokens[static_cast<size_t>(i)];
        weights.tokenEmbedding.widenRows(context.kernels(), token, token + 1, row);
        const float* position = weights.positions.data() + static_cast<size_t>(past + i) * d;
        for (size_t c = 0; c < d; ++c)
            row[c] += position[c];
    }

    const float queryScale = 1.0f / std::sqrt(static_cast<float>(width / config.decoderHeadCount));
    float* normed = context.scratch(normedSlot, cells);
    float* query = context.scratch(querySlot, cells);
    float* mixed = context.scratch(mixedSlot, cells);
    size_t widestHidden = 0;
    for (const auto& layer : weights.layers)
        widestHidden = std::max(widestHidden, static_cast<size_t>(layer.feedForwardIn.outputWidth));
    float* hidden = context.scratch(hiddenSlot, static_cast<size_t>(count) * widestHidden);
    const size_t total = static_cast<size_t>(past + count) * d;
    for (size_t l = 0; l < weights.layers.size(); ++l) {
        auto& keys = state.selfKeys_[l];
        auto& values = state.selfValues_[l];
        if (keys.capacity() < total) { // room for every position, so the cache grows in place
            keys.reserve(static_cast<size_t>(config.textPositionCount) * d);
            values.reserve(static_cast<size_t>(config.textPositionCount) * d);
        }
        prefaultCacheRows(keys, total);
        prefaultCacheRows(values, total);
        keys.resize(total);
        values.resize(total);
    }
    const int outputRows = rows == LogitRows::lastToken ? 1 : count;
    std::vector<float> logits(static_cast<size_t>(outputRows) *
                              static_cast<size_t>(config.vocabularySize));

    const CrossAttentionCache& cross = *state.cross_;
    const auto crossAttention = [&](size_t l) {
        if (cross.keyHalves.empty())
            tensor_math::attention(context, query, count, cross.keys[l].data(),
                                   cross.values[l].data(), cross.frameCount,
                                   config.decoderHeadCount, width, -1, mixed);
        else
            tensor_math::attentionOverHalves(context, query, count, cross.keyHalves[l].data(),
                                             cross.valueHalves[l].data(), cross.frameCount,
                                             config.decoderHeadCount, width, mixed);
    };
    const size_t offset = static_cast<size_t>(past) * d;
    const float* last = x + static_cast<size_t>(count - outputRows) * d;
    if (count <= tensor_math::kernelRowLimit) {
        // A decoding step: dozens of small products in one region, so the threads are woken
        // once per step instead of once per product. Layer norms and the merge of the
        // cross-attention's blocks run inside the projections that read them, and q, k and v
        // share one phase: eight phases per layer. Every buffer is in place: the region takes
        // no scratch.
        using tensor_math::Epilogue;
        using tensor_math::Projection;
        const int headWidth = width / config.decoderHeadCount;
        const auto blocks = tensor_math::AttentionBlocks::over(
            context.scratch(blocksSlot,
                            tensor_math::AttentionBlocks::floatCount(count, config.decoderHeadCount,
                                                                     headWidth, cross.frameCount)),
            count, config.decoderHeadCount, headWidth, cross.frameCount);
        // The step as a plan of phases: whichever thread ends one starts the next, so on a
        // busy machine the step goes on while the calling thread is held back.
        const VectorKernels& kernels = context.kernels();
        const bool halves = !cross.keyHalves.empty();
        std::vector<ComputeContext::Phase> plan;
        plan.reserve(weights.layers.size() * 8 + 1);
        for (size_t l = 0; l < weights.layers.size(); ++l) {
            const DecoderLayerWeights& layer = weights.layers[l];
            float* keys = state.selfKeys_[l].data();
            float* values = state.selfValues_[l].data();
            // x = x + attn(attn_ln(x), kv_cache=kv_cache), causal
            const auto& self = layer.selfAttention;
            const Projection queryKeyValue[] = {
                {.weight = &self.query.weight,
                 .bias = self.query.bias.empty() ? nullptr : self.query.bias.data(),
                 .output = query,
                 .factor = queryScale},
                {.weight = &self.key.weight,
                 .bias = self.key.bias.empty() ? nullptr : self.key.bias.data(),
                 .output = keys + offset},
                {.weight = &self.value.weight,
                 .bias = self.value.bias.empty() ? nullptr : self.value.bias.data(),
                 .output = values + offset},
            };
            plan.push_back(tensor_math::projectRowsPhase(kernels, x, count, width,
                                                         &layer.selfAttentionNorm, queryKeyValue));
            plan.push_back(tensor_math::attentionPhase(kernels, query, count, keys, values,
                                                       past + count, config.decoderHeadCount, width,
                                                       past, mixed));
            tensor_math::appendLinearPhases(kernels, mixed, count, self.output, x,
                                            Epilogue::addToOutput, nullptr, plan);
            // x = x + cross_attn(cross_attn_ln(x), xa), over the audio in blocks of keys
            const auto& crossQuery = layer.crossAttention.query;
            const Projection crossQueryProjection[] = {
                {.weight = &crossQuery.weight,
                 .bias = crossQuery.bias.empty() ? nullptr : crossQuery.bias.data(),
                 .output = query,
                 .factor = queryScale}};
            plan.push_back(tensor_math::projectRowsPhase(
                kernels, x, count, width, &layer.crossAttentionNorm, crossQueryProjection));
            plan.push_back(tensor_math::attentionBlocksPhase(
                kernels, query, count,
                halves ? static_cast<const void*>(cross.keyHalves[l].data()) : cross.keys[l].data(),
                halves ? static_cast<const void*>(cross.valueHalves[l].data())
                       : cross.values[l].data(),
                halves, cross.frameCount, width, blocks));
            const auto& crossOutput = layer.crossAttention.output;
            const Projection crossOutputProjection[] = {
                {.weight = &crossOutput.weight,
                 .bias = crossOutput.bias.empty() ? nullptr : crossOutput.bias.data(),
                 .output = x,
                 .epilogue = Epilogue::addToOutput}};
            plan.push_back(tensor_math::projectRowsPhase(
                kernels, [blocks](float* rows) { tensor_math::mergeAttentionBlocks(blocks, rows); },
                count, width, crossOutputProjection));
            // x = x + mlp(mlp_ln(x))
            const Projection feedForwardIn[] = {{.weight = &layer.feedForwardIn.weight,
                                                 .bias = layer.feedForwardIn.bias.empty()
                                                             ? nullptr
                                                             : layer.feedForwardIn.bias.data(),
                                                 .output = hidden,
                                                 .epilogue = Epilogue::gelu}};
            plan.push_back(tensor_math::projectRowsPhase(kernels, x, count, width,
                                                         &layer.feedForwardNorm, feedForwardIn));
            tensor_math::appendLinearPhases(kernels, hidden, count, layer.feedForwardOut, x,
                                            Epilogue::addToOutput, nullptr, plan);
        }
        // logits = ln(x) @ token_embedding.T
        const Projection vocabulary[] = {
            {.weight = &weights.tokenEmbedding, .output = logits.data()}};
        plan.push_back(tensor_math::projectRowsPhase(kernels, last, outputRows, width,
                                                     &weights.finalNorm, vocabulary));
        // Steps of one token are alike, so their times teach the context how many threads
        // do them fastest on this machine as it is now.
        const size_t bytes = stepBytes(model, cross, past + count);
        context.parallelPhases(stepMemberCount(bytes, context), plan, count == 1 ? bytes : 0);
    } else {
        // A long prompt: matrix products that use the context's scratch.
        for (size_t l = 0; l < weights.layers.size(); ++l) {
            const DecoderLayerWeights& layer = weights.layers[l];
            float* keys = state.selfKeys_[l].data();
            float* values = state.selfValues_[l].data();
            // x = x + attn(attn_ln(x), kv_cache=kv_cache), causal
            tensor_math::layerNorm(context, x, count, width, layer.selfAttentionNorm, normed);
            tensor_math::linear(context, normed, count, layer.selfAttention.query, query);
            tensor_math::scale(context, query, cells, queryScale);
            tensor_math::linear(context, normed, count, layer.selfAttention.key, keys + offset);
            tensor_math::linear(context, normed, count, layer.selfAttention.value, values + offset);
            tensor_math::attention(context, query, count, keys, values, past + count,
                                   config.decoderHeadCount, width, past, mixed);
            tensor_math::linear(context, mixed, count, layer.selfAttention.output, x,
                                tensor_math::Epilogue::addToOutput);
            // x = x + cross_attn(cross_attn_ln(x), xa)
            tensor_math::layerNorm(context, x, count, width, layer.crossAttentionNorm, normed);
            tensor_math::linear(context, normed, count, layer.crossAttention.query, query);
            tensor_math::scale(context, query, cells, queryScale);
            crossAttention(l);
            tensor_math::linear(context, mixed, count, layer.crossAttention.output, x,
                                tensor_math::Epilogue::addToOutput);
            // x = x + mlp(mlp_ln(x))
            tensor_math::layerNorm(context, x, count, width, layer.feedForwardNorm, normed);
            tensor_math::linear(context, normed, count, layer.feedForwardIn, hidden,
                                tensor_math::Epilogue::gelu);
            tensor_math::linear(context, hidden, count, layer.feedForwardOut, x,
                                tensor_math::Epilogue::addToOutput);
        }
        // logits = ln(x) @ token_embedding.T
        tensor_math::layerNorm(context, last, outputRows, width, weights.finalNorm, normed);
        tensor_math::project(context, normed, outputRows, weights.tokenEmbedding, nullptr,
                             logits.data());
    }
    state.tokenCount_ = past + count;
    return logits;
}

} // namespace sorvel::whisper
