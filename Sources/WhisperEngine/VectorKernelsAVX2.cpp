// Compiled with -mavx2 -mfma -mf16c (see CMakeLists.txt); only reached after the CPU was asked.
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

// Folds the upper half onto the lower, then halves twice more. For 1 to 8 the steps are (6, 8, 10,
// 12), then (16, 20), then 36.
inline float horizontalSum(__m256 v) {
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pair = _mm_add_ps(half, _mm_movehl_ps(half, half));
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_movehdup_ps(pair)));
}

inline __m256 loadFloats(const float* p) {
    return _mm256_loadu_ps(p);
}
// Reads eight elements (16 bytes) from any address, so callers must have checked that eight
// remain.
inline __m256 loadHalves(const std::uint16_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// A bfloat16 is the upper half of a float, so zero-extending to 32 bits and shifting left by 16
// restores the value exactly.
inline __m256 loadBrains(const std::uint16_t* p) {
    const __m256i wide =
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm256_castsi256_ps(_mm256_slli_epi32(wide, 16));
}
inline float widenHalf(std::uint16_t h) {
    return _cvtsh_ss(h);
}
inline float widenBrain(std::uint16_t h) {
    return _mm_cvtss_f32(_mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(h) << 16)));
}
inline float widenFloat(float f) {
    return f;
}

// load and widen must decode the same format. Both half formats are stored as uint16_t, so the
// compiler would accept a mismatched pair and the last columns of a row would be read wrongly.
template <typename Element, __m256 (*load)(const Element*), float (*widen)(Element)>
void dotRows(const Element* rows, size_t stride, int rowCount, const float* x, int width,
             float* out) {
    for (int r = 0; r < rowCount; ++r) {
        const Element* row = rows + static_cast<size_t>(r) * stride;
        // Two accumulators give two independent chains of fused multiply-adds, so one need not
        // wait for the other's result. Since sums are grouped and rounded differently from the
        // baseline, the last bits may differ.
        __m256 a = _mm256_setzero_ps();
        __m256 b = _mm256_setzero_ps();
        int c = 0;
        for (; c + 16 <= width; c += 16) {
            a = _mm256_fmadd_ps(load(row + c), _mm256_loadu_ps(x + c), a);
            b = _mm256_fmadd_ps(load(row + c + 8), _mm256_loadu_ps(x + c + 8), b);
        }
        // Takes at most one more block of eight. A width of 29 is split into 16, 8 and five single
        // elements.
        for (; c + 8 <= width; c += 8)
            a = _mm256_fmadd_ps(load(row + c), _mm256_loadu_ps(x + c), a);
        float sum = horizontalSum(_mm256_add_ps(a, b));
        for (; c < width; ++c)
            sum += widen(row[c]) * x[c];
        out[r] = sum;
    }
}

// Unlike the baseline, this finishes a block of columns over all rows before moving right, and
// writes each output once. A width of 77 is split into two blocks of 32, one of 8 and five single
// columns.
template <typename Element, __m256 (*load)(const Element*), float (*widen)(Element)>
void weightedSum(const Element* rows, size_t stride, int rowCount, const float* weights, int width,
                 float* out) {
    int c = 0;
    // Four columns blocks of eight at a time keep the partial sums in registers across rows.
    for (; c + 32 <= width; c += 32) {
        __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        for (int r = 0; r < rowCount; ++r) {
            // The pointer already includes the column offset c, so the loads below add only their
            // place within the block of 32.
            const Element* row = rows + static_cast<size_t>(r) * stride + c;
            const __m256 w = _mm256_set1_ps(weights[r]);
            s0 = _mm256_fmadd_ps(w, load(row), s0);
            s1 = _mm256_fmadd_ps(w, load(row + 8), s1);
            s2 = _mm256_fmadd_ps(w, load(row + 16), s2);
            s3 = _mm256_fmadd_ps(w, load(row + 24), s3);
        }
        // Stored only after the last row; with no rows the registers are still zero, so the output
        // is cleared as in the baseline.
        _mm256_storeu_ps(out + c, s0);
        _mm256_storeu_ps(out + c + 8, s1);
        _mm256_storeu_ps(out + c + 16, s2);
        _mm256_storeu_ps(out + c + 24, s3);
    }
    for (; c + 8 <= width; c += 8) {
        __m256 s = _mm256_setzero_ps();
        for (int r = 0; r < rowCount; ++r)
            s = _mm256_fmadd_ps(_mm256_set1_ps(weights[r]),
                                load(rows + static_cast<size_t>(r) * stride + c), s);
        _mm256_storeu_ps(out + c, s);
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
    // The bound is written as i + 8 <= count because count is unsigned: count - 8 would wrap to a
    // huge number for fewer than eight elements.
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(out + i, loadHalves(in + i));
    for (; i < count; ++i)
        out[i] = widenHalf(in[i]);
}

void widenBFloat16(const std::uint16_t* in, float* out, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(out + i, loadBrains(in + i));
    for (; i < count; ++i)
        out[i] = widenBrain(in[i]);
}

// Blocks use the F16C instruction and the remainder the scalar conversion. Both round to nearest
// even, so a number's result does not depend on its position; NaN payloads may differ between the
// two.
void narrowToFloat16(const float* in, std::uint16_t* out, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < count; ++i)
        out[i] = float32ToFloat16(in[i]);
}

// The scalar exponential of the baseline kernels, for the last few elements.
inline float exponential(float x) {
    // Keep the clamp, constants and polynomial in step with the vector overload below. softmax and
    // gelu use both within one array, and a difference would make results depend on an element's
    // position.
    x = std::min(std::max(x, -87.0f), 88.0f);
    const float k = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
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

// The baseline's exponential (2^k · exp(r), Cephes' polynomial) on 8 lanes.
inline __m256 exponential(__m256 x) {
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.0f)), _mm256_set1_ps(88.0f));
    // A rounding instruction replaces the scalar version's add-and-subtract step; both round to
    // the nearest integer with ties to even.
    const __m256 k = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // The inner step removes k · 0.693359375 first and the outer one adds the small correction k ·
    // 2.1219444e-4. The two constants differ by ln 2, and taking them separately keeps digits that
    // a single rounded ln 2 would lose.
    const __m256 r = _mm256_fmadd_ps(k, _mm256_set1_ps(2.12194440e-4f),
                                     _mm256_fnmadd_ps(k, _mm256_set1_ps(0.693359375f), x));
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    const __m256 value =
        _mm256_add_ps(_mm256_fmadd_ps(_mm256_mul_ps(p, r), r, r), _mm256_set1_ps(1.0f));
    // k is already a whole number, so the conversion to integer is exact. With k in -126..127 the
    // biased exponent is 1..254, which gives a normal power of two.
    const __m256i power =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(value, _mm256_castsi256_ps(power));
}

void softmax(float* values, int count) {
    if (count <= 0)
        return;
    __m256 maxima = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    int c = 0;
    for (; c + 8 <= count; c += 8)
        maxima = _mm256_max_ps(maxima, _mm256_loadu_ps(values + c));
    // _mm256_store_ps requires a 32-byte aligned address, hence the alignas; the caller's values
    // are accessed with unaligned loads and stores instead.
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, maxima);
    float maximum = lanes[0];
    for (const float lane : lanes)
        maximum = std::max(maximum, lane);
    // For fewer than eight values the vector loop never ran and the maximum is still minus
    // infinity, so it comes from this loop alone.
    for (; c < count; ++c)
        maximum = std::max(maximum, values[c]);
    const __m256 shift = _mm256_set1_ps(maximum);
    __m256 sums = _mm256_setzero_ps();
    c = 0;
    for (; c + 8 <= count; c += 8) {
        // Arguments below -87 are clamped, so a value far under the maximum contributes about
        // 1.6e-38 rather than exactly zero.
        const __m256 e = exponential(_mm256_sub_ps(_mm256_loadu_ps(values + c), shift));
        _mm256_storeu_ps(values + c, e);
        sums = _mm256_add_ps(sums, e);
    }
    float sum = horizontalSum(sums);
    // Carries on from the c the vector loop left, so each element is exponentiated exactly once; a
    // second pass over an element would corrupt it, as the update is in place.
    for (; c < count; ++c) {
        values[c] = exponential(values[c] - maximum);
        sum += values[c];
    }
    const __m256 inverse = _mm256_set1_ps(1.0f / sum);
    c = 0;
    for (; c + 8 <= count; c += 8)
        _mm256_storeu_ps(values + c, _mm256_mul_ps(_mm256_loadu_ps(values + c), inverse));
    for (; c < count; ++c)
        values[c] *= 1.0f / sum;
}

// The baseline's erf (Abramowitz and Stegun 7.1.26) on 8 lanes.
inline __m256 errorFunction(__m256 x) {
    // -0.0f has only the sign bit set, so and-not with it gives the absolute value.
    const __m256 a = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    const __m256 t = _mm256_div_ps(
        _mm256_set1_ps(1.0f), _mm256_fmadd_ps(_mm256_set1_ps(0.3275911f), a, _mm256_set1_ps(1.0f)));
    __m256 p = _mm256_fmadd_ps(_mm256_set1_ps(1.061405429f), t, _mm256_set1_ps(-1.453152027f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
    p = _mm256_mul_ps(p, t);
    // For |x| above about 9.3 the square passes the clamp at -87; the product with p is then far
    // too small to change 1, and the magnitude is exactly 1.
    const __m256 e = exponential(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(a, a)));
    const __m256 magnitude = _mm256_fnmadd_ps(p, e, _mm256_set1_ps(1.0f));
    // Puts the sign bit of x back, since the approximation was evaluated for |x|.
    return _mm256_or_ps(magnitude, _mm256_and_ps(_mm256_set1_ps(-0.0f), x));
}

inline float errorFunction(float x) {
    const float a = std::fabs(x);
    const float t = 1.0f / (1.0f + 0.3275911f * a);
    const float polynomial =
        ((((1.061405429f * t - 1.453152027f) * t + 1.421413741f) * t - 0.284496736f) * t +
         0.254829592f) *
        t;
    return std::copysign(1.0f - polynomial * exponential(-a * a), x);
}

void gelu(float* values, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 x = _mm256_loadu_ps(values + i);
        // Computes Φ(x) as 0.5 · erf(x/√2) + 0.5 in one fused step. For x = 2 that is about
        // 0.9772, and the stored result about 1.954.
        const __m256 phi =
            _mm256_fmadd_ps(errorFunction(_mm256_mul_ps(x, _mm256_set1_ps(0.70710678118654752f))),
                            _mm256_set1_ps(0.5f), _mm256_set1_ps(0.5f));
        _mm256_storeu_ps(values + i, _mm256_mul_ps(x, phi));
    }
    for (; i < count; ++i)
        values[i] = 0.5f * values[i] * (1.0f + errorFunction(values[i] * 0.70710678118654752f));
}

} // namespace

// Reach this through vectorKernelsFor, which tests the CPU first. The entries must follow the
// field order of VectorKernels, as designated initialisers require, and each load function must be
// paired with the widen function of its own format.
const VectorKernels& avx2VectorKernels() {
    static const VectorKernels kernels{
        .level = KernelLevel::avx2,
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
