#pragma once

#include "WhisperEngine/ComputeContext.hpp"
#include "WhisperEngine/ModelWeights.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace sorvel::whisper {

// The numeric building blocks of the transformer, on row-major float matrices. Matrix products
// run on our own kernels for the CPU's widest instruction set (fp32 weights on OpenBLAS), over
// the context's pool like the element-wise work.
namespace tensor_math {

// What a projection does with y = x·Wᵀ + b: store it, store GELU(y), or add it to the output
// (a residual connection).
enum class Epilogue { store, gelu, addToOutput };

// Up to this many rows, projections and attention stream the weights once through matrix–vector
// kernels (and use no scratch buffers of the context); beyond, they run matrix products.
inline constexpr int kernelRowLimit = 16;

// y[rows][out] = x[rows][in]·Wᵀ + b, then the epilogue. A few rows (decoding steps) run our own
// matrix–vector kernels, split over every thread; more rows run a matrix product: our packed
// kernels widen half-precision weights while packing them, fp32 weights go to OpenBLAS. `output`
// must not overlap `input`.
void linear(ComputeContext& context, const float* input, int rowCount, const LinearWeights& layer,
            float* output, Epilogue epilogue = Epilogue::store);

// The same for a bare weight matrix; `bias` may be nullptr.
void project(ComputeContext& context, const float* input, int rowCount, const WeightMatrix& weight,
             const float* bias, float* output, Epilogue epilogue = Epilogue::store);

// linear() as phases of a plan (ComputeContext::parallelPhases), appended to `phases`; more rows
// than kernelRowLimit pack into `scratch` of linearScratchFloats(...) floats (see
// multiplyScratch), fewer need none. Here and in the other phase functions below, pointers and
// weights must outlive the plan.
std::size_t linearScratchFloats(const VectorKernels& kernels, int rowCount,
                                const LinearWeights& layer);
void appendLinearPhases(const VectorKernels& kernels, const float* input, int rowCount,
                        const LinearWeights& layer, float* output, Epilogue epilogue,
                        float* scratch, std::vector<ComputeContext::Phase>& phases);

// One matrix of a fused projection: output = (x·Wᵀ + b)·factor, then the epilogue. Output rows
// are weight->rowCount() apart; `bias` may be nullptr.
struct Projection {
    const WeightMatrix* weight = nullptr;
    const float* bias = nullptr;
    float* output = nullptr;
    Epilogue epilogue = Epilogue::store;
    float factor = 1.0f;
};

// A few rows (at most kernelRowLimit, as in a decoding step) through several projections (at
// most four) of the same input at once, as one phase: their weight rows are shared out
// together. With `norm`, the input rows are layer-normalised first; every thread taking part
// does that for itself, which for a few rows costs less than another phase. Every projection's
// columnCount() must be `width`; no output may overlap the input. The projections are copied.
ComputeContext::Phase projectRowsPhase(const VectorKernels& kernels, const float* input,
                                       int rowCount, int width, const LayerNormWeights* norm,
                                       std::span<const Projection> projections);

// The same with input rows [rowCount][width] that `prepare` writes; every thread taking part
// calls it once, at its first range, so it may read only what no phase of the call writes.
ComputeContext::Phase projectRowsPhase(const VectorKernels& kernels,
                                       std::function<void(float* rows)> prepare, int rowCount,
                                       int width, std::span<const Projection> projections);

// Layer normalisation of each row (ε = 1e-5, as torch.nn.LayerNorm); output may be input.
void layerNorm(ComputeContext& context, const float* input, int rowCount, int width,
               const LayerNormWeights& weights, float* output);
// The same as one phase.
ComputeContext::Phase layerNormPhase(const float* input, int rowCount, int width,
                                     const LayerNormWeights& weights, float* output);

// Exact GELU: x·Φ(x) with the error function (torch's default "gelu").
void gelu(ComputeContext& context, float* values, std::size_t count);

// values *= factor
void scale(ComputeContext& context, float* values, std::size_t count, float factor);
// The same as one phase.
ComputeContext::Phase scalePhase(float* values, std::size_t count, float factor);

// values += addend
void add(ComputeContext& context, float* values, const float* addend, std::size_t count);

// Scaled dot-product attention for every head. Rows of `query`, `key`, `value` and `output`
// are `width` apart; head h uses columns [h·headWidth, (h+1)·headWidth). The query must already
// carry the 1/√headWidth scale. With causalOffset ≥ 0, query row i (absolute position
// causalOffset + i) sees only keys 0…causalOffset + i.
void attention(ComputeContext& context, const float* query, int queryCount, const float* key,
               const float* value, int keyCount, int headCount, int width, int causalOffset,
               float* output);
// The same as one phase.
ComputeContext::Phase attentionPhase(const VectorKernels& kernels, const float* query,
                                     int queryCount, const float* key, const float* value,
                                     int keyCount, int headCount, int width, int causalOffset,
                                     float* output);

// Attention of a few query rows (a decoding step) over many keys, without a causal mask, in two
// steps: attentionBlocksPhase splits the keys into blocks of `keyBlock`, so that every (row, head,
// block) is a task of its own and the work shares out finely over the threads; each task leaves
// the softmax-weighted sum of its block's values with what is needed to merge the blocks, and
// mergeAttentionBlocks merges them into the output rows (cheap: any thread that needs them can
// do it for itself).
struct AttentionBlocks {
    static constexpr int keyBlock = 256;
    int queryCount = 0;
    int headCount = 0;
    int headWidth = 0;
    int blockCount = 0;
    // Per (row, head, block): the weighted values [headWidth], the block's largest score and
    // the reciprocal of its sum of exponentials (relative to that score).
    float* values = nullptr;
    float* maxima = nullptr;
    float* inverseSums = nullptr;

    // Floats the three arrays need together for these sizes.
    static std::size_t floatCount(int queryCount, int headCount, int headWidth, int keyCount);
    // Points the arrays into `storage` of floatCount(...) floats.
    static AttentionBlocks over(float* storage, int queryCount, int headCount, int headWidth,
                                int keyCount);
};

// Keys and values in fp32 (`halves` false), rows `width` apart, or in f16 head by head,
// [head][keyCount][headWidth], so that every task reads one stretch of memory.
ComputeContext::Phase attentionBlocksPhase(const VectorKernels& kernels, const float* query,
                                           int queryCount, const void* key, const void* value,
                                           bool halves, int keyCount, int width,
                                           const AttentionBlocks& blocks);
// output[row][head·headWidth + c] for every row and head; on the calling thread.
void mergeAttentionBlocks(const AttentionBlocks& blocks, float* output);

// The same without a causal mask, over keys and values stored in f16 head by head,
// [head][keyCount][headWidth].
void attentionOverHalves(ComputeContext& context, const float* query, int queryCount,
                         const std::uint16_t* key, const std::uint16_t* value, int keyCount,
                         int headCount, int width, float* output);

} // namespace tensor_math
} // namespace sorvel::whisper
