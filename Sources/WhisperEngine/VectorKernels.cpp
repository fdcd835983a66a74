/*
 * Supplies the scalar kernels and picks the kernel table that callers run. A request goes through
 * chooseKernels, which asks vectorKernelsFor for a level; that function checks the CPU before it
 * touches a level's table and returns null if instructions are lacking. The dot and weighted-sum
 * kernels are templates that take the element's widening function as a parameter, so one loop body
 * serves each storage format. The functions share no mutable state; the baseline table is a
 * constant built on first use.
 */
#include "WhisperEngine/VectorKernels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

// The baseline kernels: plain C++ written in lanes of eight so that the compiler vectorises it
// for whatever the build targets (SSE2 on plain x86-64). Half-precision conversions use float
// arithmetic on the bit patterns instead of branches, so they vectorise too.
namespace sorvel::whisper {

namespace {

using std::size_t;

constexpr int lanes = 8;

// The exponent field is rebased by 224 and the product with 2^-112 takes off the surplus, so
// 0x3C00 (exponent 15) becomes 2^(239-127) · 2^-112 = 1. Exponent 31 lands on 255, which keeps
// infinities and NaNs as they are.
inline float widenHalf(std::uint16_t half) {
    const std::uint32_t word = static_cast<std::uint32_t>(half) << 16;
    const std::uint32_t sign = word & 0x80000000u;
    // Doubling shifts the sign out, leaving the exponent in the top five bits.
    const std::uint32_t twice = word + word;
    // Normal numbers (and infinities, NaNs): move the exponent into place and rescale.
    const float normal = std::bit_cast<float>((twice >> 4) + (0xe0u << 23)) * 0x1.0p-112f;
    // Subnormals: the mantissa as the low bits of a float in [0.5, 1), minus 0.5.
    const float subnormal = std::bit_cast<float>((twice >> 17) | (126u << 23)) - 0.5f;
    // Below 2^27 the exponent field is zero, so the value is a subnormal or zero: 0x0001 gives 0.5
    // + 2^-24 - 0.5 = 2^-24.
    const std::uint32_t magnitude = twice < (1u << 27) ? std::bit_cast<std::uint32_t>(subnormal)
                                                       : std::bit_cast<std::uint32_t>(normal);
    return std::bit_cast<float>(sign | magnitude);
}

inline float widenBrain(std::uint16_t half) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(half) << 16);
}

// Each lane keeps its own partial sum because the compiler may not reorder float additions by
// itself. A width of 19 takes two blocks of eight and three single elements; a width of 0 writes
// 0.
template <typename Element, float (*widen)(Element)>
void dotRows(const Element* rows, size_t stride, int rowCount, const float* x, int width,
             float* out) {
    for (int r = 0; r < rowCount; ++r) {
        const Element* row = rows + static_cast<size_t>(r) * stride;
        float sums[lanes] = {};
        int c = 0;
        for (; c + lanes <= width; c += lanes)
            for (int l = 0; l < lanes; ++l)
                sums[l] += widen(row[c + l]) * x[c + l];
        float sum = 0.0f;
        for (; c < width; ++c)
            sum += widen(row[c]) * x[c];
        for (const float lane : sums)
            sum += lane;
        out[r] = sum;
    }
}

// Walks row by row so that the inner loop runs over adjacent columns. Since out is cleared first
// and then accumulated into, it must not overlap rows or weights; with no rows it stays all zero.
template <typename Element, float (*widen)(Element)>
void weightedSum(const Element* rows, size_t stride, int rowCount, const float* weights, int width,
                 float* out) {
    for (int c = 0; c < width; ++c)
        out[c] = 0.0f;
    for (int r = 0; r < rowCount; ++r) {
        const Element* row = rows + static_cast<size_t>(r) * stride;
        const float weight = weights[r];
        for (int c = 0; c < width; ++c)
            out[c] += weight * widen(row[c]);
    }
}

inline float identity(float value) {
    return value;
}

void widenFloat16(const std::uint16_t* in, float* out, size_t count) {
    for (size_t i = 0; i < count; ++i)
        out[i] = widenHalf(in[i]);
}

void widenBFloat16(const std::uint16_t* in, float* out, size_t count) {
    for (size_t i = 0; i < count; ++i)
        out[i] = widenBrain(in[i]);
}

// exp(x) = 2^k · exp(r) with k = round(x / ln 2), ln 2 split in two for an exact r, and Cephes'
// degree-6 polynomial for exp(r); branch-free so that the loops below vectorise. The clamp keeps
// the result a normal float.
inline float exponential(float x) {
    x = std::min(std::max(x, -87.0f), 88.0f);
    // 12582912 is 1.5 · 2^23, where neighbouring floats are 1 apart, so the addition itself rounds
    // to an integer and the subtraction recovers it. Letting the compiler reassociate this
    // expression would cancel the rounding.
    const float k = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f; // round to nearest
    const float r = (x - k * 0.693359375f) + k * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    // Writes k straight into the exponent field. The clamp bounds k to -126..127, so the field
    // stays within 1..254 and never reaches the codes for zero or infinity.
    const float power = std::bit_cast<float>((static_cast<std::int32_t>(k) + 127) << 23);
    return (p * r * r + r + 1.0f) * power;
}

void softmax(float* values, int count) {
    if (count <= 0)
        return;
    float maxima[lanes];
    for (float& lane : maxima)
        lane = -std::numeric_limits<float>::infinity();
    int c = 0;
    for (; c + lanes <= count; c += lanes)
        for (int l = 0; l < lanes; ++l)
            maxima[l] = std::max(maxima[l], values[c + l]);
    for (; c < count; ++c)
        maxima[0] = std::max(maxima[0], values[c]);
    // Subtracting the maximum makes the largest argument 0, whose exponential is exactly 1. For
    // finite input the sum is therefore at least 1, and neither the exponentials nor the division
    // can overflow.
    float maximum = maxima[0];
    for (int l = 1; l < lanes; ++l)
        maximum = std::max(maximum, maxima[l]);
    float sums[lanes] = {};
    c = 0;
    for (; c + lanes <= count; c += lanes)
        for (int l = 0; l < lanes; ++l) {
            // The exponentials overwrite the inputs here, so the maximum has to be complete before
            // this pass starts. For {1, 0} they are 1 and 0.368, which the final scaling turns
            // into 0.731 and 0.269.
            values[c + l] = exponential(values[c + l] - maximum);
            sums[l] += values[c + l];
        }
    for (; c < count; ++c) {
        values[c] = exponential(values[c] - maximum);
        sums[0] += values[c];
    }
    float sum = 0.0f;
    for (const float lane : sums)
        sum += lane;
    const float inverse = 1.0f / sum;
    for (c = 0; c < count; ++c)
        values[c] *= inverse;
}

// erf by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7), branch-free.
inline float errorFunction(float x) {
    const float a = std::fabs(x);
    const float t = 1.0f / (1.0f + 0.3275911f * a);
    const float polynomial =
        ((((1.061405429f * t - 1.453152027f) * t + 1.421413741f) * t - 0.284496736f) * t +
         0.254829592f) *
        t;
    // The polynomial holds for non-negative arguments only; erf is odd, so the sign of x is put
    // back at the end.
    return std::copysign(1.0f - polynomial * exponential(-a * a), x);
}

// Uses Φ(x) = (1 + erf(x/√2)) / 2, where 0.7071 is 1/√2. For x = 1, Φ is about 0.8413 and so is
// the result.
void gelu(float* values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        values[i] = 0.5f * values[i] * (1.0f + errorFunction(values[i] * 0.70710678118654752f));
}

void narrowToFloat16(const float* in, std::uint16_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i)
        out[i] = float32ToFloat16(in[i]);
}

bool cpuHas(KernelLevel level) {
    switch (level) {
    case KernelLevel::baseline:
        return true;
    case KernelLevel::avx2:
        // All three features are required together, because the AVX2 kernels use fused
        // multiply-add and half-precision conversion as well.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
               __builtin_cpu_supports("f16c");
    case KernelLevel::avx512:
        return cpuHas(KernelLevel::avx2) && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    }
    return false;
}

const VectorKernels& chooseKernels() {
    // An unknown name or a level this CPU lacks is ignored, and the choice falls through to the
    // automatic one below.
    if (const char* forced = std::getenv("SORVEL_WHISPER_KERNELS"))
        if (const auto level = kernelLevelFromName(forced))
            if (const VectorKernels* kernels = vectorKernelsFor(*level))
                return *kernels;
    for (const KernelLevel level : {KernelLevel::avx512, KernelLevel::avx2})
        if (const VectorKernels* kernels = vectorKernelsFor(level))
            return *kernels;
    return baselineVectorKernels();
}

} // namespace

std::uint16_t float32ToFloat16(float value) {
    // Scaling by 2^112 then 2^-110 rounds the mantissa to 10 bits (nearest even) in the FPU and
    // sends too-large values to infinity; the exponent is then rebased to binary16's bias.
    float base = (std::fabs(value) * 0x1.0p+112f) * 0x1.0p-110f;
    const std::uint32_t word = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t twice = word + word;
    const std::uint32_t sign = word & 0x80000000u;
    std::uint32_t bias = twice & 0xff000000u;
    // Holding the exponent at 113 (2^-14, the smallest normal half) fixes the rounding step at
    // 2^-24 for smaller values, which yields correctly rounded subnormals.
    if (bias < 0x71000000u)
        bias = 0x71000000u;
    base = std::bit_cast<float>((bias >> 1) + 0x07800000u) + base;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(base);
    const std::uint32_t exponentBits = (bits >> 13) & 0x00007c00u;
    const std::uint32_t mantissaBits = bits & 0x00000fffu;
    // The sum's leading bit is added into the exponent: 1.0 gives 0x3800 + 0x400 = 0x3C00. A
    // rounding carry travels the same way, so 65520 gives 0x7400 + 0x800 = 0x7C00, infinity. NaNs
    // become 0x7E00 with their sign kept and their payload dropped.
    const std::uint32_t magnitude = twice > 0xff000000u ? 0x7e00u : exponentBits + mantissaBits;
    return static_cast<std::uint16_t>((sign >> 16) | magnitude);
}

const char* kernelLevelName(KernelLevel level) {
    switch (level) {
    case KernelLevel::baseline:
        return "baseline";
    case KernelLevel::avx2:
        return "avx2";
    case KernelLevel::avx512:
        return "avx512";
    }
    return "unknown";
}

// The match is exact and case-sensitive, so "AVX2" gives nullopt.
std::optional<KernelLevel> kernelLevelFromName(std::string_view name) {
    for (const KernelLevel level : {KernelLevel::baseline, KernelLevel::avx2, KernelLevel::avx512})
        if (name == kernelLevelName(level))
            return level;
    return std::nullopt;
}

const VectorKernels& baselineVectorKernels() {
    static const VectorKernels kernels{
        .level = KernelLevel::baseline,
        .dotFloat32 = dotRows<float, identity>,
        .dotFloat16 = dotRows<std::uint16_t, widenHalf>,
        .dotBFloat16 = dotRows<std::uint16_t, widenBrain>,
        .weightedSumFloat32 = weightedSum<float, identity>,
        .weightedSumFloat16 = weightedSum<std::uint16_t, widenHalf>,
        .softmax = softmax,
        .gelu = gelu,
        .widenFloat16 = widenFloat16,
        .widenBFloat16 = widenBFloat16,
        .narrowToFloat16 = narrowToFloat16,
    };
    return kernels;
}

const VectorKernels* vectorKernelsFor(KernelLevel level) {
    // Must come before the switch: even the function that returns a wider table is compiled for
    // instructions this CPU may lack.
    if (!cpuHas(level))
        return nullptr;
    switch (level) {
    case KernelLevel::baseline:
        return &baselineVectorKernels();
    case KernelLevel::avx2:
        return &avx2VectorKernels();
    case KernelLevel::avx512:
        return &avx512VectorKernels();
    }
    return nullptr;
}

const VectorKernels& vectorKernels() {
    return chooseKernels();
}

} // namespace sorvel::whisper
