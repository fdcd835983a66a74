#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvel::whisper {

// The instruction sets the engine has kernels for. The shipped binary targets plain x86-64;
// the wider kernels are compiled in translation units of their own and chosen at run time.
enum class KernelLevel { baseline, avx2, avx512 };

const char* kernelLevelName(KernelLevel level);
std::optional<KernelLevel> kernelLevelFromName(std::string_view name);

// The inner loops of matrix–vector products and attention over rows stored as fp32, IEEE f16
// or bfloat16. Half-precision rows are widened to fp32 in registers; sums are kept in fp32.
// Every function is pure and reentrant, so any number of threads may call one at once. Rows are
// `stride` elements apart; no alignment is required.
struct VectorKernels {
    KernelLevel level = KernelLevel::baseline;

    // out[r] = Σ_c rows[r·stride + c] · x[c] for r < rowCount, c < width
    void (*dotFloat32)(const float* rows, std::size_t stride, int rowCount, const float* x,
                       int width, float* out);
    void (*dotFloat16)(const std::uint16_t* rows, std::size_t stride, int rowCount, const float* x,
                       int width, float* out);
    void (*dotBFloat16)(const std::uint16_t* rows, std::size_t stride, int rowCount, const float* x,
                        int width, float* out);

    // out[c] = Σ_r weights[r] · rows[r·stride + c] for c < width (out is overwritten)
    void (*weightedSumFloat32)(const float* rows, std::size_t stride, int rowCount,
                               const float* weights, int width, float* out);
    void (*weightedSumFloat16)(const std::uint16_t* rows, std::size_t stride, int rowCount,
                               const float* weights, int width, float* out);

    // values[i] = exp(values[i] − max) / Σ exp(values[j] − max) for i < count, in place (the
    // exponential good to about 1e-7 relative, for arguments down to −87).
    void (*softmax)(float* values, int count);
    // values[i] = values[i] · Φ(values[i]), the exact GELU, in place (erf good to 1.5e-7).
    void (*gelu)(float* values, std::size_t count);

    // Element conversions; narrowing rounds to nearest even (overflow gives infinity).
    void (*widenFloat16)(const std::uint16_t* in, float* out, std::size_t count);
    void (*widenBFloat16)(const std::uint16_t* in, float* out, std::size_t count);
    void (*narrowToFloat16)(const float* in, std::uint16_t* out, std::size_t count);
};

// The kernels to use: the widest level the CPU supports, or the level named by the environment
// variable SORVEL_WHISPER_KERNELS ("baseline", "avx2", "avx512") when the CPU supports that one
// (tests use it to run every path). Read on each call; a ComputeContext keeps what it got when
// it was made. Thread-safe as long as nobody changes the environment meanwhile.
const VectorKernels& vectorKernels();

// The kernels of one level, or nullptr when this CPU lacks its instructions.
const VectorKernels* vectorKernelsFor(KernelLevel level);

// Per-level tables, defined in their own translation units.
const VectorKernels& baselineVectorKernels();
const VectorKernels& avx2VectorKernels();
const VectorKernels& avx512VectorKernels();

// Scalar conversion to IEEE binary16, round to nearest even.
std::uint16_t float32ToFloat16(float value);

} // namespace sorvel::whisper
