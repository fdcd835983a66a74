// Compiled with -mavx512f -mavx512bw -mavx512vl -mavx2 -mfma -mf16c (see CMakeLists.txt); only
// reached after the CPU was asked.
#include "WhisperEngine/VectorKernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace sorvel::whisper {

namespace {

using std::size_t;

inline __m512 loadFloats(const float* p) {
    return _mm512_loadu_ps(p);
}
// Widens 16 f16 values to fp32 in one conversion, which is exact because fp32 can represent every
// f16 value. The pointer needs no alignment.
inline __m512 loadHalves(const std::uint16_t* p) {
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
// A bf16 value is the upper half of an fp32 value, so widening is a zero-extension and a shift by
// 16, with no arithmetic: 0x3F80 becomes 0x3F800000, which is 1.0.
inline __m512 loadBrains(const std::uint16_t* p) {
    const __m512i wide =
        _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    return _mm512_castsi512_ps(_mm512_slli_epi32(wide, 16));
}
inline float widenHalf(std::uint16_t h) {
    return _cvtsh_ss(h);
}
inline float widenBrain(std::uint16_t h) {
    return _mm_cvtss_f32(_mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(h) << 16)));
}
// The identity, so that fp32 rows fit the same templates as the two half-precision formats.
inline float widenFloat(float f) {
    return f;
}

// One dot product of x per row, for each storage format. `load` widens 16 elements and `widen` a
// single one; both are template arguments, so they can be inlined into the loops instead of being
// called through a pointer. `stride` counts elements, not bytes. A width of 50 takes one step of
// 32, one of 16 and two scalar elements, so nothing is read past the row's width.
template <typename Element, __m512 (*load)(const Element*), float (*widen)(Element)>
void dotRows(const Element* rows, size_t stride, int rowCount, const float* x, int width,
             float* out) {
    for (int r = 0; r < rowCount; ++r) {
        const Element* row = rows + static_cast<size_t>(r) * stride;
        // Two independent sums let one multiply-add start before the previous one has finished;
        // they are joined only after the vector loops.
        __m512 a = _mm512_setzero_ps();
        __m512 b = _mm512_setzero_ps();
        int c = 0;
        for (; c + 32 <= width; c += 32) {
            // Weights too large for the caches stream from memory: asking 4 KB ahead keeps more
            // of it in flight than the hardware's prefetcher does on its own with few threads.
            // (A prefetch never faults, also past the end of the matrix.)
            _mm_prefetch(reinterpret_cast<const char*>(row + c) + 4096, _MM_HINT_T0);
            a = _mm512_fmadd_ps(load(row + c), _mm512_loadu_ps(x + c), a);
            b = _mm512_fmadd_ps(load(row + c + 16), _mm512_loadu_ps(x + c + 16), b);
        }
        for (; c + 16 <= width; c += 16)
            a = _mm512_fmadd_ps(load(row + c), _mm512_loadu_ps(x + c), a);
        float sum = _mm512_reduce_add_ps(_mm512_add_ps(a, b));
        for (; c < width; ++c)
            sum += widen(row[c]) * x[c];
        out[r] = sum;
    }
}

// Adds up rows scaled by their weights. Columns form the outer loop, so a block's sums stay in
// registers over all rows and `out` is written once per block, without being read. With rowCount 0
// the output becomes zeros. A width of 100 splits into 64 columns, two blocks of 16 and 4 scalar
// columns.
template <typename Element, __m512 (*load)(const Element*), float (*widen)(Element)>
void weightedSum(const Element* rows, size_t stride, int rowCount, const float* weights, int width,
                 float* out) {
    int c = 0;
    for (; c + 64 <= width; c += 64) {
        __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        for (int r = 0; r < rowCount; ++r) {
            const Element* row = rows + static_cast<size_t>(r) * stride + c;
            const __m512 w = _mm512_set1_ps(weights[r]);
            s0 = _mm512_fmadd_ps(w, load(row), s0);
            s1 = _mm512_fmadd_ps(w, load(row + 16), s1);
            s2 = _mm512_fmadd_ps(w, load(row + 32), s2);
            s3 = _mm512_fmadd_ps(w, load(row + 48), s3);
        }
        _mm512_storeu_ps(out + c, s0);
        _mm512_storeu_ps(out + c + 16, s1);
        _mm512_storeu_ps(out + c + 32, s2);
        _mm512_storeu_ps(out + c + 48, s3);
    }
    for (; c + 16 <= width; c += 16) {
        __m512 s = _mm512_setzero_ps();
        for (int r = 0; r < rowCount; ++r)
            s = _mm512_fmadd_ps(_mm512_set1_ps(weights[r]),
                                load(rows + static_cast<size_t>(r) * stride + c), s);
        _mm512_storeu_ps(out + c, s);
    }
    for (; c < width; ++c) {
        float s = 0.0f;
        for (int r = 0; r < rowCount; ++r)
            s += weights[r] * widen(rows[static_cast<size_t>(r) * stride + static_cast<size_t>(c)]);
        out[c] = s;
    }
}

void widenFloat16(const std::uint16_t* in, float* out, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
        _mm512_storeu_ps(out + i, loadHalves(in + i));
    for (; i < count; ++i)
        out[i] = widenHalf(in[i]);
}

void widenBFloat16(const std::uint16_t* in, float* out, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
        _mm512_storeu_ps(out + i, loadBrains(in + i));
    for (; i < count; ++i)
        out[i] = widenBrain(in[i]);
}

// Rounds to the nearest f16 value, ties to even; magnitudes too large for f16 become infinity in
// the vector loop. The last count % 16 elements go through the shared scalar conversion.
void narrowToFloat16(const float* in, std::uint16_t* out, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm512_cvtps_ph(_mm512_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < count; ++i)
        out[i] = float32ToFloat16(in[i]);
}

// The scalar exponential of the baseline kernels, for the last few elements.
inline float scalarExponential(float x) {
    // The clamp keeps k within −126 to 127, so k + 127 stays within 1 to 254, the exponent field
    // of normal finite floats. Inputs below −87 therefore give a tiny positive number, not zero.
    x = std::min(std::max(x, -87.0f), 88.0f);
    // Rounds to an integer without a library call: near 12582912 (1.5 · 2^23) neighbouring floats
    // are 1 apart, so the addition drops the fraction. Arithmetic that reorders or cancels the two
    // constants would break this.
    const float k = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
    // Subtracts k · ln 2 in two parts. The first constant has so few bits that its product with k
    // is exact, and the second corrects the rest. For x = 1, k is 1 and r about 0.30685; exp(r) is
    // about 1.35914, and doubling it gives 2.71828.
    const float r = (x - k * 0.693359375f) + k * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const float power = std::bit_cast<float>((static_cast<std::int32_t>(k) + 127) << 23);
    return (p * r * r + r + 1.0f) * power;
}

// The baseline's exponential (2^k · exp(r), Cephes' polynomial) on 16 lanes.
inline __m512 exponential(__m512 x) {
    x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-87.0f)), _mm512_set1_ps(88.0f));
    const __m512 k = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512 r = _mm512_fmadd_ps(k, _mm512_set1_ps(2.12194440e-4f),
                                     _mm512_fnmadd_ps(k, _mm512_set1_ps(0.693359375f), x));
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    const __m512 value =
        _mm512_add_ps(_mm512_fmadd_ps(_mm512_mul_ps(p, r), r, r), _mm512_set1_ps(1.0f));
    // Builds 2^k by writing the biased exponent straight into the float's bits: k = 1 gives 128 <<
    // 23, the pattern of 2.0. This relies on the clamp above.
    const __m512i power =
        _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(k), _mm512_set1_epi32(127)), 23);
    return _mm512_mul_ps(value, _mm512_castsi512_ps(power));
}

// Works in place in three passes: find the maximum, exponentiate and sum, then divide by the sum.
// Subtracting the maximum first makes the largest finite input exp(0) = 1, so large scores cannot
// overflow and the sum is at least 1.
void softmax(float* values, int count) {
    if (count <= 0)
        return;
    __m512 maxima = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
    int c = 0;
    for (; c + 16 <= count; c += 16)
        maxima = _mm512_max_ps(maxima, _mm512_loadu_ps(values + c));
    // One bit per leftover element: count = 20 leaves 4 and gives 0b1111. For a multiple of 16 the
    // mask is 0, and the masked loads and stores below touch no memory.
    const auto tail = static_cast<__mmask16>((1u << (count - c)) - 1);
    // The masked load fills unused lanes with 0. Without the mask on the maximum, those zeros
    // would win whenever all scores are negative.
    maxima = _mm512_mask_max_ps(maxima, tail, maxima, _mm512_maskz_loadu_ps(tail, values + c));
    const __m512 shift = _mm512_set1_ps(_mm512_reduce_max_ps(maxima));
    __m512 sums = _mm512_setzero_ps();
    for (c = 0; c + 16 <= count; c += 16) {
        const __m512 e = exponential(_mm512_sub_ps(_mm512_loadu_ps(values + c), shift));
        _mm512_storeu_ps(values + c, e);
        sums = _mm512_add_ps(sums, e);
    }
    // Unused lanes hold exp(−shift) here, so both the store and the sum must be masked.
    const __m512 last = exponential(_mm512_sub_ps(_mm512_maskz_loadu_ps(tail, values + c), shift));
    _mm512_mask_storeu_ps(values + c, tail, last);
    sums = _mm512_mask_add_ps(sums, tail, sums, last);
    const __m512 inverse = _mm512_set1_ps(1.0f / _mm512_reduce_add_ps(sums));
    for (c = 0; c + 16 <= count; c += 16)
        _mm512_storeu_ps(values + c, _mm512_mul_ps(_mm512_loadu_ps(values + c), inverse));
    _mm512_mask_storeu_ps(values + c, tail,
                          _mm512_mul_ps(_mm512_maskz_loadu_ps(tail, values + c), inverse));
}

// The baseline's erf (Abramowitz and Stegun 7.1.26) on 16 lanes.
inline __m512 errorFunction(__m512 x) {
    const __m512 a = _mm512_abs_ps(x);
    const __m512 t = _mm512_div_ps(
        _mm512_set1_ps(1.0f), _mm512_fmadd_ps(_mm512_set1_ps(0.3275911f), a, _mm512_set1_ps(1.0f)));
    __m512 p = _mm512_fmadd_ps(_mm512_set1_ps(1.061405429f), t, _mm512_set1_ps(-1.453152027f));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(1.421413741f));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(-0.284496736f));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(0.254829592f));
    p = _mm512_mul_ps(p, t);
    const __m512 e = exponential(_mm512_sub_ps(_mm512_setzero_ps(), _mm512_mul_ps(a, a)));
    const __m512 magnitude = _mm512_fnmadd_ps(p, e, _mm512_set1_ps(1.0f));
    return _mm512_castsi512_ps(
        _mm512_or_si512(_mm512_castps_si512(magnitude),
                        _mm512_castps_si512(_mm512_castsi512_ps(_mm512_and_si512(
                            _mm512_castps_si512(x), _mm512_set1_epi32(INT32_MIN))))));
}

inline float errorFunction(float x) {
    const float a = std::fabs(x);
    const float t = 1.0f / (1.0f + 0.3275911f * a);
    const float polynomial =
        ((((1.061405429f * t - 1.453152027f) * t + 1.421413741f) * t - 0.284496736f) * t +
         0.254829592f) *
        t;
    return std::copysign(1.0f - polynomial * scalarExponential(-a * a), x);
}

// Computes x · Φ(x) in place, with Φ(x) = 0.5 + 0.5 · erf(x / √2). For x = 1, erf(0.7071) is about
// 0.6827, so Φ and the result are about 0.8413. The tail uses the scalar erf with the same
// coefficients.
void gelu(float* values, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512 x = _mm512_loadu_ps(values + i);
        const __m512 phi =
            _mm512_fmadd_ps(errorFunction(_mm512_mul_ps(x, _mm512_set1_ps(0.70710678118654752f))),
                            _mm512_set1_ps(0.5f), _mm512_set1_ps(0.5f));
        _mm512_storeu_ps(values + i, _mm512_mul_ps(x, phi));
    }
    for (; i < count; ++i)
        values[i] = 0.5f * values[i] * (1.0f + errorFunction(values[i] * 0.70710678118654752f));
}

} // namespace

// The table is built on the first call, thread-safely, and lives until the program ends, so
// callers may keep the reference.
const VectorKernels& avx512VectorKernels() {
    static const VectorKernels kernels{
        .level = KernelLevel::avx512,
        .dotFloat32 = dotRows<float, loadFloats, widenFloat>,
        .dotFloat16 = dotRows<std::uint16_t, loadHalves, widenHalf>,
        .dotBFloat16 = dotRows<std::uint16_t, loadBrains, widenBrain>,
        .weightedSumFloat32 = weightedSum<float, loadFloats, widenFloat>,
        .weightedSumFloat16 = weightedSum<std::uint16_t, loadHalves, widenHalf>,
        .softmax = softmax,
        .gelu = gelu,
        .widenFloat16 = widenFloat16,
        .widenBFloat16 = widenBFloat16,
        .narrowToFloat16 = narrowToFloat16,
    };
    return kernels;
}

} // namespace sorvel::whisper
