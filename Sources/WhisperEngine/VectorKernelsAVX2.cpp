// Compiled with -mavx2 -mfma -mf16c (see CMakeLists.txt); only reached after the CPU was asked.
#include "WhisperEngine/VectorKernels.hpp"

#include <immintrin.h>

namespace sorvel::whisper {

namespace {

using std::size_t;

inline float horizontalSum(__m256 v) {
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pair = _mm_add_ps(half, _mm_movehl_ps(half, half));
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_movehdup_ps(pair)));
}

inline __m256 loadFloats(const float* p) {
    return _mm256_loadu_ps(p);
}
inline __m256 loadHalves(const std::uint16_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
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

template <typename Element, __m256 (*load)(const Element*), float (*widen)(Element)>
void dotRows(const Element* rows, size_t stride, int rowCount, const float* x, int width,
             float* out) {
    for (int r = 0; r < rowCount; ++r) {
        const Element* row = rows + static_cast<size_t>(r) * stride;
        __m256 a = _mm256_setzero_ps();
        __m256 b = _mm256_setzero_ps();
        int c = 0;
        for (; c + 16 <= width; c += 16) {
            a = _mm256_fmadd_ps(load(row + c), _mm256_loadu_ps(x + c), a);
            b = _mm256_fmadd_ps(load(row + c + 8), _mm256_loadu_ps(x + c + 8), b);
        }
        for (; c + 8 <= width; c += 8)
            a = _mm256_fmadd_ps(load(row + c), _mm256_loadu_ps(x + c), a);
        float sum = horizontalSum(_mm256_add_ps(a, b));
        for (; c < width; ++c)
            sum += widen(row[c]) * x[c];
        out[r] = sum;
    }
}

template <typename Element, __m256 (*load)(const Element*), float (*widen)(Element)>
void weightedSum(const Element* rows, size_t stride, int rowCount, const float* weights, int width,
                 float* out) {
    int c = 0;
    // Four columns blocks of eight at a time keep the partial sums in registers across rows.
    for (; c + 32 <= width; c += 32) {
        __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        for (int r = 0; r < rowCount; ++r) {
            const Element* row = rows + static_cast<size_t>(r) * stride + c;
            const __m256 w = _mm256_set1_ps(weights[r]);
            s0 = _mm256_fmadd_ps(w, load(row), s0);
            s1 = _mm256_fmadd_ps(w, load(row + 8), s1);
            s2 = _mm256_fmadd_ps(w, load(row + 16), s2);
            s3 = _mm256_fmadd_ps(w, load(row + 24), s3);
        }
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

void narrowToFloat16(const float* in, std::uint16_t* out, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < count; ++i)
        out[i] = float32ToFloat16(in[i]);
}

} // namespace

const VectorKernels& avx2VectorKernels() {
    static const VectorKernels kernels{
        .level = KernelLevel::avx2,
        .dotFloat32 = dotRows<float, loadFloats, widenFloat>,
        .dotFloat16 = dotRows<std::uint16_t, loadHalves, widenHalf>,
        .dotBFloat16 = dotRows<std::uint16_t, loadBrains, widenBrain>,
        .weightedSumFloat32 = weightedSum<float, loadFloats, widenFloat>,
        .weightedSumFloat16 = weightedSum<std::uint16_t, loadHalves, widenHalf>,
        .widenFloat16 = widenFloat16,
        .widenBFloat16 = widenBFloat16,
        .narrowToFloat16 = narrowToFloat16,
    };
    return kernels;
}

} // namespace sorvel::whisper
