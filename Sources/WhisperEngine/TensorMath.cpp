/*
 * Computes the transformer's basic operations on row-major float matrices: projections, layer
 * normalisation, GELU, scaling and attention. Most operations are built as a Phase, a range count
 * with a body that threads run on disjoint parts, which is either run at once through the context
 * or returned for the caller to schedule. Small row counts go to the vector kernels directly,
 * larger ones to blocked matrix products. Phases hold plain pointers and references, so buffers,
 * weights and kernels must outlive them, and phases appended to a list must run in that order.
 * Attention can also be split over blocks of keys, whose partial results a final merge combines.
 */
#include "WhisperEngine/TensorMath.hpp"

#include "WhisperEngine/MatrixProduct.hpp"

#include <cblas.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace sorvel::whisper::tensor_math {

namespace {

// exp(x) as Cephes' expf computes it (relative error about 1e-7), written without calls or
// branches so that the loops using it vectorise: exp(x) = 2^k · exp(r) with k = round(x / ln 2)
// and a degree-6 polynomial for exp(r). Inputs are clamped to [−87, 88], where the result stays
// a normal float; softmax and GELU never need more.
inline float fastExp(float x) {
    // The clamp also bounds k to −126 … 127, so the biased exponent built below stays within 1 …
    // 254 and never reaches the patterns for zero, subnormals or infinity.
    x = std::min(std::max(x, -87.0f), 88.0f);
    // 12582912 is 1.5 · 2^23, where neighbouring floats are 1 apart, so the addition itself rounds
    // to an integer and the subtraction recovers it. A compiler allowed to reassociate
    // floating-point sums would cancel the two and break this.
    const float k = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f; // round to nearest
    // ln 2 is subtracted in two parts: 0.693359375 has few enough bits that its product with k is
    // exact, and the second term corrects the remainder. For x = 1, k = 1 and r ≈ 0.3069; exp(r) ≈
    // 1.3591, times 2 gives 2.7183.
    const float r = (x - k * 0.693359375f) + k * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    // Shifting k + 127 into the exponent field of a float yields 2^k directly, without a call to a
    // power function.
    const float power = std::bit_cast<float>((static_cast<std::int32_t>(k) + 127) << 23);
    return (p * r * r + r + 1.0f) * power;
}

// erf(x) by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7), branch-free.
inline float fastErf(float x) {
    // The approximation holds for non-negative arguments only. It is evaluated on |x|, and the
    // sign is put back at the end, since erf is odd.
    const float a = std::fabs(x);
    const float t = 1.0f / (1.0f + 0.3275911f * a);
    const float polynomial =
        ((((1.061405429f * t - 1.453152027f) * t + 1.421413741f) * t - 0.284496736f) * t +
         0.254829592f) *
        t;
    // For large |x| the exponent is clamped inside fastExp, which leaves a vanishing product, so
    // the result settles at ±1.
    return std::copysign(1.0f - polynomial * fastExp(-a * a), x);
}

} // namespace

namespace {

// Scratch slots of this file (the callers use 0 for scores and small numbers for their own).
constexpr std::size_t widenedKeySlot = 21;
// Separate from the key slot because attentionOverHalves holds both widened matrices at the same
// time.
constexpr std::size_t widenedValueSlot = 22;

// out[rows][n] = a[rows][k]·bᵀ + beta·out, with b's rows `ldb` apart and out's rows `ldc` apart:
// row blocks of `a` on the pool's threads, each a single-threaded OpenBLAS call. One pool owns
// every thread: OpenBLAS's own workers, which spin on sched_yield while they wait, stay asleep.
ComputeContext::Phase productTransposed(const float* a, int rows, int k, const float* b, int n,
                                        int ldb, float beta, float* out, int ldc) {
    // Set when the phase is made, on the calling thread: the count is process-wide, and the
    // ranges must not set it from several threads at once.
    openblas_set_num_threads(1);
    // The ranges split the rows of `a`, and each call sees the whole of `b`. Each thread therefore
    // writes only its own rows of `out`. With beta 0, BLAS overwrites the output without using its
    // old contents; with 1 it adds to them.
    return {.count = static_cast<std::size_t>(rows),
            .minimumPerThread = 32,
            .body = [a, k, b, n, ldb, beta, out, ldc](std::size_t begin, std::size_t end) {
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(end - begin),
                            n, k, 1.0f, a + begin * static_cast<std::size_t>(k), k, b, ldb, beta,
                            out + begin * static_cast<std::size_t>(ldc), ldc);
            }};
}

// The exact GELU, x · Φ(x), with 0.7071… = 1/√2 turning erf into the normal distribution function.
// For x = 1, erf(0.7071) ≈ 0.6827, so the result is about 0.8413.
inline float geluOf(float value) {
    return 0.5f * value * (1.0f + fastErf(value * 0.70710678118654752f));
}

// Works in place, on values that do not depend on each other, so a range may start and end
// anywhere, even in the middle of a matrix row.
ComputeContext::Phase geluPhase(const VectorKernels& kernels, float* values, std::size_t count) {
    return {.count = count,
            .minimumPerThread = 16384,
            .body = [&kernels, values](std::size_t begin, std::size_t end) {
                kernels.gelu(values + begin, end - begin);
            }};
}

// Layer normalisation of `rowCount` rows (ε = 1e-5), mean and variance summed in double.
void normaliseRows(const float* input, int rowCount, int width, const LayerNormWeights& weights,
                   float* output) {
    // Both sums over a row are finished before its first result is written, and each result needs
    // only its own x[i] after that, so output may be the same buffer as input.
    for (int r = 0; r < rowCount; ++r) {
        const float* x = input + static_cast<std::ptrdiff_t>(r) * width;
        float* y = output + static_cast<std::ptrdiff_t>(r) * width;
        double sum = 0.0;
        for (int i = 0; i < width; ++i)
            sum += x[i];
        const double mean = sum / width;
        double squares = 0.0;
        for (int i = 0; i < width; ++i)
            squares += (x[i] - mean) * (x[i] - mean);
        // ε sits inside the root and keeps a constant row finite: its variance is 0, the factor
        // becomes about 316, the differences are 0, and the output is just the bias.
        const float inverse = static_cast<float>(1.0 / std::sqrt(squares / width + 1e-5));
        const float mean32 = static_cast<float>(mean);
        for (int i = 0; i < width; ++i)
            y[i] = (x[i] - mean32) * inverse * weights.gain[static_cast<std::size_t>(i)] +
                   weights.bias[static_cast<std::size_t>(i)];
    }
}

// y[r][j] for rows [first, last) of one weight matrix and every input row, then the epilogue.
void projectBlock(const VectorKernels& kernels, const float* input, int rowCount,
                  const WeightMatrix& weight, const float* bias, float* output, Epilogue epilogue,
                  float factor, int first, int last) {
    const int in = weight.columnCount();
    const int out = weight.rowCount();
    // Results are gathered on the stack for up to 16 weight rows at a time. Rows 0 to 40 are
    // handled as 0–16, 16–32 and a shorter 32–40.
    constexpr int block = 16;
    float sums[block];
    for (int from = first; from < last; from += block) {
        const int to = std::min(from + block, last);
        // All input rows pass over one block of weight rows before the next block is touched, so
        // the same weights are reused instead of streaming the whole matrix once per input row.
        for (int r = 0; r < rowCount; ++r) {
            weight.dotRows(kernels, from, to, input + static_cast<std::ptrdiff_t>(r) * in, sums);
            float* y = output + static_cast<std::ptrdiff_t>(r) * out;
            // Only columns [from, to) of an output row are written. Threads working on different
            // weight rows therefore share output rows but no cells.
            for (int j = from; j < to; ++j) {
                float value = sums[j - from] + (bias ? bias[j] : 0.0f);
                // The factor scales the product and the bias together, and it applies before the
                // epilogue: a GELU sees the scaled value, and a residual gets the scaled value
                // added.
                if (factor != 1.0f)
                    value *= factor;
                switch (epilogue) {
                case Epilogue::store:
                    y[j] = value;
                    break;
                case Epilogue::gelu:
                    y[j] = geluOf(value);
                    break;
                // This case reads the output, so the caller must have put the residual there
                // beforehand; the other two cases ignore what it held.
                case Epilogue::addToOutput:
                    y[j] += value;
                    break;
                }
            }
        }
    }
}

// Weight rows a thread should get at least: each share should stream about 32 KB, or handing
// it out costs more than it saves.
std::size_t minimumRowsPerThread(const WeightMatrix& weight) {
    // With 1280 columns, a half-precision row has 2560 bytes, which gives 32768 / 2560 = 12 rows.
    // In float32 a row has 5120 bytes and the answer is 6. Very wide rows stop at the floor of 4.
    const std::size_t bytesPerRow = static_cast<std::size_t>(weight.columnCount()) *
                                    (weight.element() == WeightElement::float32 ? 4 : 2);
    return std::max<std::size_t>(4, (std::size_t{32} << 10) / bytesPerRow);
}

// Splits the work by weight rows, that is by output columns, rather than by input rows. Even a
// single input row, as in a decoding step, can then occupy several threads.
ComputeContext::Phase projectByKernels(const VectorKernels& kernels, const float* input,
                                       int rowCount, const WeightMatrix& weight, const float* bias,
                                       float* output, Epilogue epilogue) {
    return {.count = static_cast<std::size_t>(weight.rowCount()),
            .minimumPerThread = minimumRowsPerThread(weight),
            .body = [&kernels, input, rowCount, &weight, bias, output, epilogue](std::size_t begin,
                                                                                 std::size_t end) {
                projectBlock(kernels, input, rowCount, weight, bias, output, epilogue, 1.0f,
                             static_cast<int>(begin), static_cast<int>(end));
            }};
}

// Callers that run one phase after another, or pass locals by reference, rely on parallelFor
// having finished the whole range when it returns.
void run(ComputeContext& context, const ComputeContext::Phase& phase) {
    context.parallelFor(phase.count, phase.minimumPerThread, phase.body);
}

// Describes input · Wᵀ for half-precision weights. W is stored as one row per output column, hence
// the transposed right side with a stride of `in`. Eight input rows and a 512 × 1280 matrix give
// an 8 × 512 result with depth 1280.
MatrixProduct productOf(const float* input, int rowCount, const WeightMatrix& weight, float* output,
                        bool accumulate) {
    const int in = weight.columnCount();
    const int out = weight.rowCount();
    return {
        .rows = rowCount,
        .columns = out,
        .depth = in,
        .left = input,
        .leftStride = static_cast<std::size_t>(in),
        .right = weight.halves(),
        .rightElement = weight.element(),
        .rightTransposed = true,
        .rightStride = static_cast<std::size_t>(in),
        .output = output,
        .outputStride = static_cast<std::size_t>(out),
        .accumulate = accumulate,
    };
}

// The fp32 path needs no scratch from the caller because OpenBLAS does the product. For
// half-precision weights the product is passed without input or output pointers, since only its
// shape and its weights are described at this point.
std::size_t byBLASScratchFloats(const VectorKernels& kernels, int rowCount,
                                const WeightMatrix& weight) {
    return weight.floats() ? 0
                           : multiplyScratchFloats(
                                 kernels, productOf(nullptr, rowCount, weight, nullptr, false));
}

// Appends up to three steps that depend on each other: bias into the output, product on top, then
// GELU over the finished sums. `scratch` must hold what byBLASScratchFloats returns for the same
// row count and weight, and may be null when that is 0.
void appendByBLAS(const VectorKernels& kernels, const float* input, int rowCount,
                  const WeightMatrix& weight, const float* bias, float* output, Epilogue epilogue,
                  float* scratch, std::vector<ComputeContext::Phase>& phases) {
    const int in = weight.columnCount();
    const int out = weight.rowCount();
    // The bias goes into the output first and the product is added to it: for a residual the
    // output already holds x, so y = x + b + x·Wᵀ needs no temporary.
    const float beta = epilogue == Epilogue::addToOutput || bias ? 1.0f : 0.0f;
    // Without a bias this step is dropped. For a plain store, beta is then 0 and the product
    // overwrites the output; for a residual it stays 1, so that x survives.
    if (bias)
        phases.push_back(
            {.count = static_cast<std::size_t>(rowCount),
             .minimumPerThread = 64,
             .body = [bias, output, out, epilogue](std::size_t begin, std::size_t end) {
                 for (std::size_t r = begin; r < end; ++r) {
                     float* y = output + r * static_cast<std::size_t>(out);
                     // A residual must keep the x already in the output, so the bias is added to
                     // it. Otherwise the output may hold stale values, and copying the bias
                     // replaces them before the product accumulates.
                     if (epilogue == Epilogue::addToOutput)
                         for (int j = 0; j < out; ++j)
                             y[j] += bias[j];
                     else
                         std::copy(bias, bias + out, y);
                 }
             }});
    if (const float* floats = weight.floats())
        // fp32 weights keep the OpenBLAS product.
        phases.push_back(
            productTransposed(input, rowCount, in, floats, out, in, beta, output, out));
    else
        // Half-precision weights go to our own kernels, which widen them while packing.
        appendMultiplyPhases(kernels, productOf(input, rowCount, weight, output, beta != 0.0f),
                             scratch, phases);
    // GELU is not linear, so it can only follow once bias and product are fully summed. It covers
    // the output as one run of rowCount · out values, which requires the rows to be packed without
    // gaps.
    if (epilogue == Epilogue::gelu)
        phases.push_back(geluPhase(
            kernels, output, static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(out)));
}

// Runs the appended phases immediately and in order. Scratch is requested only when the product
// needs it, so fp32 weights leave the context's buffer alone.
void projectByBLAS(ComputeContext& context, const float* input, int rowCount,
                   const WeightMatrix& weight, const float* bias, float* output,
                   Epilogue epilogue) {
    const VectorKernels& kernels = context.kernels();
    const std::size_t floats = byBLASScratchFloats(kernels, rowCount, weight);
    std::vector<ComputeContext::Phase> phases;
    appendByBLAS(kernels, input, rowCount, weight, bias, output, epilogue,
                 floats ? multiplyScratch(context, floats) : nullptr, phases);
    for (const ComputeContext::Phase& phase : phases)
        run(context, phase);
}

} // namespace

// Both branches compute the same y = epilogue(x·Wᵀ + b); only the way of splitting the work
// differs. kernelRowLimit itself still belongs to the kernel side.
void project(ComputeContext& context, const float* input, int rowCount, const WeightMatrix& weight,
             const float* bias, float* output, Epilogue epilogue) {
    if (rowCount <= kernelRowLimit)
        run(context,
            projectByKernels(context.kernels(), input, rowCount, weight, bias, output, epilogue));
    else
        projectByBLAS(context, input, rowCount, weight, bias, output, epilogue);
}

// An empty bias vector means that the layer has none. It is passed on as null, which the
// projection code tests for, rather than as a pointer to no elements.
void linear(ComputeContext& context, const float* input, int rowCount, const LinearWeights& layer,
            float* output, Epilogue epilogue) {
    project(context, input, rowCount, layer.weight,
            layer.bias.empty() ? nullptr : layer.bias.data(), output, epilogue);
}

// Must make the same choice by row count as appendLinearPhases, because the caller sizes the
// scratch with this result and hands it over there. A change to the limit test in one of them has
// to be made in the other.
std::size_t linearScratchFloats(const VectorKernels& kernels, int rowCount,
                                const LinearWeights& layer) {
    return rowCount <= kernelRowLimit ? 0 : byBLASScratchFloats(kernels, rowCount, layer.weight);
}

// Builds the work of linear without running it, so that a caller can join it with other phases.
// The layer is referenced, not copied, and output is complete only after the last appended phase.
void appendLinearPhases(const VectorKernels& kernels, const float* input, int rowCount,
                        const LinearWeights& layer, float* output, Epilogue epilogue,
                        float* scratch, std::vector<ComputeContext::Phase>& phases) {
    const float* bias = layer.bias.empty() ? nullptr : layer.bias.data();
    if (rowCount <= kernelRowLimit)
        phases.push_back(
            projectByKernels(kernels, input, rowCount, layer.weight, bias, output, epilogue));
    else
        appendByBLAS(kernels, input, rowCount, layer.weight, bias, output, epilogue, scratch,
                     phases);
}

// Each row is normalised from its own values alone, so rows can be divided freely among threads.
// The weights are captured by reference and have to live until the phase has run.
ComputeContext::Phase layerNormPhase(const float* input, int rowCount, int width,
                                     const LayerNormWeights& weights, float* output) {
    return {.count = static_cast<std::size_t>(rowCount),
            .minimumPerThread = 16,
            .body = [input, width, &weights, output](std::size_t begin, std::size_t end) {
                normaliseRows(input + begin * static_cast<std::size_t>(width),
                              static_cast<int>(end - begin), width, weights,
                              output + begin * static_cast<std::size_t>(width));
            }};
}

void layerNorm(ComputeContext& context, const float* input, int rowCount, int width,
               const LayerNormWeights& weights, float* output) {
    run(context, layerNormPhase(input, rowCount, width, weights, output));
}

namespace {

// Rows a fused projection hands out: every matrix's in turn.
std::size_t projectedRows(std::span<const Projection> projections) {
    // For q, k and v matrices of 1280 rows each the total is 3840, and a thread's range may cross
    // from one matrix into the next.
    std::size_t total = 0;
    for (const Projection& projection : projections)
        total += static_cast<std::size_t>(projection.weight->rowCount());
    return total;
}

// Rows [begin, end) of the fused projections, of the input rows at `input`.
void projectFused(const VectorKernels& kernels, const float* input, int rowCount,
                  std::span<const Projection> projections, std::size_t begin, std::size_t end) {
    // `offset` is the index at which the current matrix starts in the combined numbering. With
    // three matrices of 1280 rows, the range [1000, 1400) becomes rows 1000–1280 of the first and
    // 0–120 of the second; the third has an empty intersection and is skipped.
    std::size_t offset = 0;
    for (const Projection& projection : projections) {
        const auto count = static_cast<std::size_t>(projection.weight->rowCount());
        const std::size_t from = std::max(begin, offset);
        const std::size_t to = std::min(end, offset + count);
        if (from < to)
            projectBlock(kernels, input, rowCount, *projection.weight, projection.bias,
                         projection.output, projection.epilogue, projection.factor,
                         static_cast<int>(from - offset), static_cast<int>(to - offset));
        offset += count;
    }
}

// At most this many matrices share one phase (q, k and v).
constexpr std::size_t fusedLimit = 4;
using FusedProjections = std::array<Projection, fusedLimit>;

// Copies the descriptors into a fixed-size array that the phase's body can hold by value, so the
// caller's span may be gone when the phase runs. The weights, biases and outputs they point to may
// not. More than four projections throw while the phase is being built, before any work starts.
FusedProjections copyOf(std::span<const Projection> projections) {
    if (projections.size() > fusedLimit)
        throw std::invalid_argument("Too many projections fused into one phase");
    FusedProjections copy{};
    std::copy(projections.begin(), projections.end(), copy.begin());
    return copy;
}

} // namespace

ComputeContext::Phase projectRowsPhase(const VectorKernels& kernels,
                                       std::function<void(float* rows)> prepare, int rowCount,
                                       int width, std::span<const Projection> projections) {
    // The code below reads the first projection to choose the thread share, so an empty list has
    // to leave early.
    if (projections.empty())
        return {};
    // Each phase gets a stamp of its own; a thread prepares the input at its first range of it.
    static std::atomic<std::uint64_t> stamps{0};
    // Adding 1 keeps stamps above 0, the value with which each thread starts and which means that
    // nothing is prepared. Relaxed order is enough because only the uniqueness of the number
    // matters, not its order relative to other memory.
    const std::uint64_t stamp = stamps.fetch_add(1, std::memory_order_relaxed) + 1;
    const FusedProjections fused = copyOf(projections);
    const std::size_t fusedCount = projections.size();
    return {.count = projectedRows(projections),
            .minimumPerThread = minimumRowsPerThread(*projections.front().weight),
            .body = [&kernels, prepare = std::move(prepare), rowCount, width, fused, fusedCount,
                     stamp](std::size_t begin, std::size_t end) {
                // The buffer belongs to the thread, not to the phase: it is reused by later phases
                // and resized to their input. Each thread that takes a range fills its own copy,
                // so `prepare` can run several times, also concurrently, and must give the same
                // rows each time.
                thread_local std::vector<float> rows;
                thread_local std::uint64_t rowsStamp = 0;
                // The stamp is fixed when the phase is built. Running the same phase object again
                // can find its stamp still set and reuse the old rows, so new input calls for a
                // new phase.
                if (rowsStamp != stamp) {
                    rows.resize(static_cast<std::size_t>(rowCount) *
                                static_cast<std::size_t>(width));
                    prepare(rows.data());
                    // Set only after `prepare` has returned, so if it throws, this phase's rows
                    // are not marked as ready.
                    rowsStamp = stamp;
                }
                projectFused(kernels, rows.data(), rowCount,
                             std::span<const Projection>(fused.data(), fusedCount), begin, end);
            }};
}

// With a norm, each participating thread normalises all input rows into its own buffer; without
// one, the threads read `input` directly. `width` must equal the column count of every projection,
// because projectBlock steps through the rows by that count.
ComputeContext::Phase projectRowsPhase(const VectorKernels& kernels, const float* input,
                                       int rowCount, int width, const LayerNormWeights* norm,
                                       std::span<const Projection> projections) {
    if (projections.empty())
        return {};
    if (norm)
        // The input is read only inside a range: while this phase runs, no phase that writes it
        // can.
        return projectRowsPhase(
            kernels,
            [input, rowCount, width, norm](float* rows) {
                normaliseRows(input, rowCount, width, *norm, rows);
            },
            rowCount, width, projections);
    // Nothing needs preparing on this path, so no stamp or thread buffer is involved, but `input`
    // must stay unchanged until the phase has finished.
    const FusedProjections fused = copyOf(projections);
    const std::size_t fusedCount = projections.size();
    return {
        .count = projectedRows(projections),
        .minimumPerThread = minimumRowsPerThread(*projections.front().weight),
        .body = [&kernels, input, rowCount, fused, fusedCount](std::size_t begin, std::size_t end) {
            projectFused(kernels, input, rowCount,
                         std::span<const Projection>(fused.data(), fusedCount), begin, end);
        }};
}

void gelu(ComputeContext& context, float* values, std::size_t count) {
    run(context, geluPhase(context.kernels(), values, count));
}

// The large minimum share reflects how little work one multiplication is: short arrays stay on few
// threads, where waking more would cost more than the loop.
ComputeContext::Phase scalePhase(float* values, std::size_t count, float factor) {
    return {.count = count,
            .minimumPerThread = 65536,
            .body = [values, factor](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i)
                    values[i] *= factor;
            }};
}

void scale(ComputeContext& context, float* values, std::size_t count, float factor) {
    run(context, scalePhase(values, count, factor));
}

// The body captures the arguments by reference, which works because it is run within this call and
// not kept as a phase.
void add(ComputeContext& context, float* values, const float* addend, std::size_t count) {
    context.parallelFor(count, 65536, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            values[i] += addend[i];
    });
}

namespace {

// Attention for a few query rows (decoding steps): every (head, row) pair is one task over all
// threads, with our own kernels reading keys and values in their stored precision: rows `width`
// apart, or with `headMajor` head by head, [head][keyCount][headWidth].
template <typename Element>
ComputeContext::Phase attentionByKernels(const VectorKernels& kernels, const float* query,
                                         int queryCount, const Element* key, const Element* value,
                                         int keyCount, int headCount, int width, int causalOffset,
                                         float* output, bool headMajor = false) {
    // `width` has to be a multiple of headCount; the division would drop a remainder, and the last
    // columns would never be attended to.
    const int headWidth = width / headCount;
    const auto tasks = static_cast<std::size_t>(headCount) * static_cast<std::size_t>(queryCount);
    // A task reads keyCount × headWidth keys and values; inside a decoding step's region a
    // share costs no wake-up, so only very small caches stay on fewer threads.
    const std::size_t perTask =
        static_cast<std::size_t>(keyCount) * static_cast<std::size_t>(headWidth);
    // Four keys with 64 columns per head are 256 cells, so a thread takes at least 2048 / 256 = 8
    // tasks. With 448 keys the quotient is 0 and is raised to 1. At least one key is required, or
    // the divisor would be 0.
    const std::size_t minimumTasks = std::max<std::size_t>(1, (std::size_t{2} << 10) / perTask);
    return {
        .count = tasks,
        .minimumPerThread = minimumTasks,
        .body = [&kernels, query, key, value, keyCount, headCount, width, headWidth, causalOffset,
                 output, headMajor](std::size_t begin, std::size_t end) {
            thread_local std::vector<float> scores;
            scores.resize(static_cast<std::size_t>(keyCount));
            for (std::size_t task = begin; task < end; ++task) {
                // Heads vary fastest: with 20 heads, task 45 is head 5 of query row 2. Each pair
                // writes its own headWidth cells of the output, so tasks need no coordination.
                const int h = static_cast<int>(task % static_cast<std::size_t>(headCount));
                const int i = static_cast<int>(task / static_cast<std::size_t>(headCount));
                const std::ptrdiff_t column = static_cast<std::ptrdiff_t>(h) * headWidth;
                // A negative offset turns the mask off. Otherwise the offset counts the keys that
                // precede the first query row, and each row also sees itself: with offset 10, row
                // 2 sees 10 + 2 + 1 = 13 keys.
                const int visible =
                    causalOffset < 0 ? keyCount : std::min(keyCount, causalOffset + i + 1);
                const float* q = query + static_cast<std::ptrdiff_t>(i) * width + column;
                float* out = output + static_cast<std::ptrdiff_t>(i) * width + column;
                const auto stride = static_cast<std::size_t>(headMajor ? headWidth : width);
                // In the head-major layout a head's rows lie together, so its start skips h whole
                // blocks of keyCount · headWidth cells. In the row layout the start is merely the
                // head's first column, and the stride jumps over the other heads.
                const std::ptrdiff_t first =
                    headMajor ? static_cast<std::ptrdiff_t>(h) * keyCount * headWidth : column;
                // Scores, softmax and weighted sum use the visible keys only, so hidden keys need
                // no masking value. Nothing in these steps divides by the root of the head width;
                // such a factor has to be in the query or key already.
                if constexpr (std::is_same_v<Element, float>) {
                    kernels.dotFloat32(key + first, stride, visible, q, headWidth, scores.data());
                    kernels.softmax(scores.data(), visible);
                    kernels.weightedSumFloat32(value + first, stride, visible, scores.data(),
                                               headWidth, out);
                } else {
                    kernels.dotFloat16(key + first, stride, visible, q, headWidth, scores.data());
                    kernels.softmax(scores.data(), visible);
                    kernels.weightedSumFloat16(value + first, stride, visible, scores.data(),
                                               headWidth, out);
                }
            }
        }};
}

} // namespace

ComputeContext::Phase attentionPhase(const VectorKernels& kernels, const float* query,
                                     int queryCount, const float* key, const float* value,
                                     int keyCount, int headCount, int width, int causalOffset,
                                     float* output) {
    // The row-wise path for few queries; its masking and output layout match those of the blocked
    // path below.
    if (queryCount <= kernelRowLimit)
        return attentionByKernels(kernels, query, queryCount, key, value, keyCount, headCount,
                                  width, causalOffset, output);
    // Every head's rows in blocks, one task each over the pool: a block's scores, its softmax
    // and its product with the values stay on one thread, in its cache.
    const int headWidth = width / headCount;
    const GemmKernels& gemm = gemmKernelsFor(kernels);
    // A block is a whole number of kernel tiles, so only a head's last block can be ragged. With a
    // tile of 6 rows a block has 48, and 100 query rows make 3 blocks of 48, 48 and 4.
    const int blockRows = 8 * gemm.rowTile;
    const int blocksPerHead = (queryCount + blockRows - 1) / blockRows;
    const auto stride = static_cast<std::size_t>(width);
    return {
        .count = static_cast<std::size_t>(headCount) * static_cast<std::size_t>(blocksPerHead),
        .minimumPerThread = 1,
        .body = [&kernels, &gemm, query, queryCount, key, value, keyCount, width, causalOffset,
                 output, headWidth, blockRows, blocksPerHead,
                 stride](std::size_t begin, std::size_t end) {
            thread_local std::vector<float> scores;
            scores.resize(static_cast<std::size_t>(blockRows) * static_cast<std::size_t>(keyCount));
            for (std::size_t task = begin; task < end; ++task) {
                // Unlike attentionByKernels, blocks vary fastest and heads slowest. With 3 blocks
                // of 48 rows per head, task 7 is head 2, starting at query row 48.
                const int h = static_cast<int>(task / static_cast<std::size_t>(blocksPerHead));
                const int first =
                    static_cast<int>(task % static_cast<std::size_t>(blocksPerHead)) * blockRows;
                const int rows = std::min(blockRows, queryCount - first);
                const std::ptrdiff_t column = static_cast<std::ptrdiff_t>(h) * headWidth;
                const std::ptrdiff_t firstCell = static_cast<std::ptrdiff_t>(first) * width;
                // Multiplies this head's query columns by its key columns, giving one row of
                // keyCount scores per query row. The strides stay at the full width because the
                // heads are interleaved in memory.
                multiplyOnThisThread(kernels, gemm,
                                     MatrixProduct{
                                         .rows = rows,
                                         .columns = keyCount,
                                         .depth = headWidth,
                                         .left = query + firstCell + column,
                                         .leftStride = stride,
                                         .right = key + column,
                                         .rightTransposed = true,
                                         .rightStride = stride,
                                         .output = scores.data(),
                                         .outputStride = static_cast<std::size_t>(keyCount),
                                     });
                // The product has scored hidden keys as well. Softmax runs over the visible prefix
                // only, and the rest is set to 0, because the next product sums over all keyCount
                // columns and would otherwise mix in raw scores of later positions.
                for (int r = 0; r < rows; ++r) {
                    float* row = scores.data() + static_cast<std::ptrdiff_t>(r) * keyCount;
                    const int visible = causalOffset < 0
                                            ? keyCount
                                            : std::min(keyCount, causalOffset + first + r + 1);
                    kernels.softmax(row, visible);
                    std::fill(row + visible, row + keyCount, 0.0f);
                }
                // The weights times this head's value columns go straight to their place in the
                // output. Only these rows and this head's columns are touched, so tasks never
                // write the same cell.
                multiplyOnThisThread(kernels, gemm,
                                     MatrixProduct{
                                         .rows = rows,
                                         .columns = headWidth,
                                         .depth = keyCount,
                                         .left = scores.data(),
                                         .leftStride = static_cast<std::size_t>(keyCount),
                                         .right = value + column,
                                         .rightStride = stride,
                                         .output = output + firstCell + column,
                                         .outputStride = stride,
                                     });
            }
        }};
}

void attention(ComputeContext& context, const float* query, int queryCount, const float* key,
               const float* value, int keyCount, int headCount, int width, int causalOffset,
               float* output) {
    run(context, attentionPhase(context.kernels(), query, queryCount, key, value, keyCount,
                                headCount, width, causalOffset, output));
}

// Expects keys and values in half precision, stored head by head, with exactly keyCount rows per
// head. No causal mask is applied: both paths pass −1, so each query row sees all keys.
void attentionOverHalves(ComputeContext& context, const float* query, int queryCount,
                         const std::uint16_t* key, const std::uint16_t* value, int keyCount,
                         int headCount, int width, float* output) {
    if (queryCount <= kernelRowLimit) {
        run(context, attentionByKernels(context.kernels(), query, queryCount, key, value, keyCount,
                                        headCount, width, -1, output, true));
        return;
    }
    // Many query rows (a long prompt): widen once into rows and use the matrix-product path.
    const std::size_t cells = static_cast<std::size_t>(keyCount) * static_cast<std::size_t>(width);
    // Both buffers are taken before the parallel loop, and both stay in use until the final
    // attention call has read them.
    float* keys = context.scratch(widenedKeySlot, cells);
    float* values = context.scratch(widenedValueSlot, cells);
    const int headWidth = width / headCount;
    const auto headCells = static_cast<std::size_t>(keyCount) * static_cast<std::size_t>(headWidth);
    context.parallelFor(
        static_cast<std::size_t>(keyCount), 256, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k)
                for (int h = 0; h < headCount; ++h) {
                    // Converts from [head][key][column] to [key][head][column]. With 1500 keys, 64
                    // columns per head and width 1280, key 3 of head 2 moves from 2 · 96000 + 3 ·
                    // 64 = 192192 to 3 · 1280 + 2 · 64 = 3968.
                    const std::size_t from = static_cast<std::size_t>(h) * headCells +
                                             k * static_cast<std::size_t>(headWidth);
                    const std::size_t to = k * static_cast<std::size_t>(width) +
                                           static_cast<std::size_t>(h) * headWidth;
                    context.kernels().widenFloat16(key + from, keys + to,
                                                   static_cast<std::size_t>(headWidth));
                    context.kernels().widenFloat16(value + from, values + to,
                                                   static_cast<std::size_t>(headWidth));
                }
        });
    attention(context, query, queryCount, keys, values, keyCount, headCount, width, -1, output);
}

// Each task, one query row, head and key block, stores headWidth values plus one maximum and one
// inverse sum. One query row with 2 heads, 2 blocks and 64 columns per head needs 4 · 66 = 264
// floats.
std::size_t AttentionBlocks::floatCount(int queryCount, int headCount, int headWidth,
                                        int keyCount) {
    const auto blocks = static_cast<std::size_t>((keyCount + keyBlock - 1) / keyBlock);
    const std::size_t tasks =
        static_cast<std::size_t>(queryCount) * static_cast<std::size_t>(headCount) * blocks;
    return tasks * (static_cast<std::size_t>(headWidth) + 2);
}

// Only lays out views over `storage`: all partial values first, then the maxima, then the inverse
// sums. The caller keeps ownership and must provide at least floatCount floats for the same
// arguments, since the block count is rounded up the same way in both.
AttentionBlocks AttentionBlocks::over(float* storage, int queryCount, int headCount, int headWidth,
                                      int keyCount) {
    AttentionBlocks blocks;
    blocks.queryCount = queryCount;
    blocks.headCount = headCount;
    blocks.headWidth = headWidth;
    blocks.blockCount = (keyCount + keyBlock - 1) / keyBlock;
    const std::size_t tasks = static_cast<std::size_t>(queryCount) *
                              static_cast<std::size_t>(headCount) *
                              static_cast<std::size_t>(blocks.blockCount);
    blocks.values = storage;
    blocks.maxima = storage + tasks * static_cast<std::size_t>(headWidth);
    blocks.inverseSums = blocks.maxima + tasks;
    return blocks;
}

// Computes attention separately within each block of keys, so that even one query row and head can
// be shared among threads. The results are partial until mergeAttentionBlocks has run after the
// whole phase. There is no causal mask. `halves` selects both the element type behind the void
// pointers and the head-major layout.
ComputeContext::Phase attentionBlocksPhase(const VectorKernels& kernels, const float* query,
                                           int queryCount, const void* key, const void* value,
                                           bool halves, int keyCount, int width,
                                           const AttentionBlocks& blocks) {
    const int headWidth = blocks.headWidth;
    const int headCount = blocks.headCount;
    const int blockCount = blocks.blockCount;
    const auto stride = static_cast<std::size_t>(width);
    const auto halfStride = static_cast<std::size_t>(headWidth);
    const std::size_t tasks = static_cast<std::size_t>(queryCount) *
                              static_cast<std::size_t>(headCount) *
                              static_cast<std::size_t>(blockCount);
    return {
        .count = tasks,
        .minimumPerThread = 1,
        .body = [&kernels, query, key, value, halves, keyCount, width, blocks, headWidth, headCount,
                 blockCount, stride, halfStride](std::size_t begin, std::size_t end) {
            thread_local std::vector<float> scores;
            scores.resize(static_cast<std::size_t>(AttentionBlocks::keyBlock));
            for (std::size_t task = begin; task < end; ++task) {
                // Blocks vary fastest, then heads, then query rows, an order that
                // mergeAttentionBlocks depends on. With 3 blocks and 20 heads, task 125 is block 2
                // of head 1 in query row 2.
                const int b = static_cast<int>(task % static_cast<std::size_t>(blockCount));
                const std::size_t rowHead = task / static_cast<std::size_t>(blockCount);
                const int h = static_cast<int>(rowHead % static_cast<std::size_t>(headCount));
                const int i = static_cast<int>(rowHead / static_cast<std::size_t>(headCount));
                const int first = b * AttentionBlocks::keyBlock;
                // The last block may be shorter. The score buffer keeps its full size, so
                // everything below must stop at n, or it would read scores left over from an
                // earlier task.
                const int n = std::min(AttentionBlocks::keyBlock, keyCount - first);
                const std::size_t offset =
                    halves ? (static_cast<std::size_t>(h) * static_cast<std::size_t>(keyCount) +
                              static_cast<std::size_t>(first)) *
                                 static_cast<std::size_t>(headWidth)
                           : static_cast<std::size_t>(first) * stride +
                                 static_cast<std::size_t>(h) * headWidth;
                const float* q = query + static_cast<std::ptrdiff_t>(i) * width +
                                 static_cast<std::ptrdiff_t>(h) * headWidth;
                float* out = blocks.values + task * static_cast<std::size_t>(headWidth);
                if (halves)
                    kernels.dotFloat16(static_cast<const std::uint16_t*>(key) + offset, halfStride,
                                       n, q, headWidth, scores.data());
                else
                    kernels.dotFloat32(static_cast<const float*>(key) + offset, stride, n, q,
                                       headWidth, scores.data());
                // The maximum and its position have to be taken before softmax, which overwrites
                // the scores in place.
                const auto largest = std::max_element(scores.begin(), scores.begin() + n);
                const auto top = largest - scores.begin();
                blocks.maxima[task] = *largest;
                kernels.softmax(scores.data(), n);
                // Softmax shifts by the largest score, whose exponential is exactly 1: its share is
                // the reciprocal of the block's sum.
                blocks.inverseSums[task] = scores[static_cast<std::size_t>(top)];
                if (halves)
                    kernels.weightedSumFloat16(static_cast<const std::uint16_t*>(value) + offset,
                                               halfStride, n, scores.data(), headWidth, out);
                else
                    kernels.weightedSumFloat32(static_cast<const float*>(value) + offset, stride, n,
                                               scores.data(), headWidth, out);
            }
        }};
}

// Combines the blocks of each query row and head into what one softmax over all keys would give,
// up to rounding. It runs on the calling thread, overwrites the output, and needs all tasks of
// attentionBlocksPhase to have finished.
void mergeAttentionBlocks(const AttentionBlocks& blocks, float* output) {
    const int headWidth = blocks.headWidth;
    const int width = blocks.headCount * headWidth;
    const auto blockCount = static_cast<std::size_t>(blocks.blockCount);
    for (int i = 0; i < blocks.queryCount; ++i)
        for (int h = 0; h < blocks.headCount; ++h) {
            const std::size_t first =
                (static_cast<std::size_t>(i) * static_cast<std::size_t>(blocks.headCount) +
                 static_cast<std::size_t>(h)) *
                blockCount;
            float* out = output + static_cast<std::ptrdiff_t>(i) * width +
                         static_cast<std::ptrdiff_t>(h) * headWidth;
            // A single block already covers all keys, so its softmax is the final one and its
            // values are copied unchanged.
            if (blockCount == 1) {
                std::copy_n(blocks.values + first * static_cast<std::size_t>(headWidth), headWidth,
                            out);
                continue;
            }
            // Block b holds Σ exp(s − m_b)·v / Σ exp(s − m_b); over all keys each counts with
            // exp(m_b − m)·Σ_b exp(s − m_b).
            const float largest =
                *std::max_element(blocks.maxima + first, blocks.maxima + first + blockCount);
            // The largest maximum is subtracted so that no exponent is above 0 and nothing
            // overflows. The block that holds it contributes at least 1, which also keeps the
            // total away from 0.
            double total = 0.0;
            std::fill(out, out + headWidth, 0.0f);
            for (std::size_t b = first; b < first + blockCount; ++b)
                total += std::exp(static_cast<double>(blocks.maxima[b]) - largest) /
                         blocks.inverseSums[b];
            // A second pass is needed because the shares depend on the full total. Two blocks with
            // the single scores 2 and 1 have inverse sums of 1; the total is 1 + 0.3679, and the
            // shares are 0.7311 and 0.2689, as a joint softmax gives.
            for (std::size_t b = first; b < first + blockCount; ++b) {
                const auto share =
                    static_cast<float>(std::exp(static_cast<double>(blocks.maxima[b]) - largest) /
                                       blocks.inverseSums[b] / total);
                const float* part = blocks.values + b * static_cast<std::size_t>(headWidth);
                for (int c = 0; c < headWidth; ++c)
                    out[c] += share * part[c];
            }
        }
}

} // namespace sorvel::whisper::tensor_math
