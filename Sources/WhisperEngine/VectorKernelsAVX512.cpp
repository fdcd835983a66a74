// Compiled with -mavx512f -mavx512bw -mavx512vl -mavx2 -mfma -mf16c (see CMakeLists.txt); only
// reached after the CPU was asked.
#include "WhisperEngine/VectorKernels.hpp"

#include <immintrin.h>

namespace sorvel::whisper {

namespace {

using std::size_t;

inline __m512 loadFloats(const float* p) {
    return _mm512_loadu_ps(p);
}
inline __m512 loadHalves(const std::uint16_t* p) {
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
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
inline float widenFloat(float f) {
    return f;
}

template <typename Element, __m512 (*load)(const Element*), float (*widen)(Element)>
void dotRows(const Element* rows, size_t stride, int rowCount, const float* x, int width,
             float* out) {
    for (int r = 0; r < rowCount; ++r) {
        const Element* row = rows + static_cast<size_t>(r) * stride;
        __m512 a = _mm512_setzero_ps();
        __m512 b = _mm512_setzero_ps();
        int c = 0;
        for (; c + 32 <= width; c += 32) {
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

void narrowToFloat16(const float* in, std::uint16_t* out, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm512_cvtps_ph(_mm512_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < count; ++i)
        out[i] = float32ToFloat16(in[i]);
}

} // namespace

const VectorKernels& avx512VectorKernels() {
    static const VectorKernels kernels{
        .level = KernelLevel::avx512,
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
