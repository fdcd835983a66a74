// The baseline tile kernel: SSE2, which every x86-64 CPU has (no FMA: multiply, then add).
#include "WhisperEngine/GemmKernels.hpp"

#include <emmintrin.h>

namespace sorvel::whisper {

namespace {

constexpr int rowTile = 6;
constexpr int columnTile = 8;

void multiplyTile(int depth, const float* a, const float* b, float* c, std::size_t ldc,
                  bool accumulate, int rows, int columns) {
    __m128 sum[rowTile][2];
    for (auto& row : sum)
        row[0] = row[1] = _mm_setzero_ps();
    for (int k = 0; k < depth; ++k) {
        const __m128 b0 = _mm_loadu_ps(b);
        const __m128 b1 = _mm_loadu_ps(b + 4);
        // All six rows are computed even when `rows` is smaller; the panel's zero padding makes
        // the surplus sums harmless, and they are dropped below.
        for (int r = 0; r < rowTile; ++r) {
            const __m128 x = _mm_set1_ps(a[r]);
            sum[r][0] = _mm_add_ps(sum[r][0], _mm_mul_ps(x, b0));
            sum[r][1] = _mm_add_ps(sum[r][1], _mm_mul_ps(x, b1));
        }
        a += rowTile;
        b += columnTile;
    }
    if (rows == rowTile && columns == columnTile) {
        for (int r = 0; r < rowTile; ++r) {
            float* out = c + static_cast<std::size_t>(r) * ldc;
            // c is read only when accumulating, so it may hold anything otherwise. With depth 0
            // the sums are still zero, and this stores zeros.
            if (accumulate) {
                sum[r][0] = _mm_add_ps(sum[r][0], _mm_loadu_ps(out));
                sum[r][1] = _mm_add_ps(sum[r][1], _mm_loadu_ps(out + 4));
            }
            _mm_storeu_ps(out, sum[r][0]);
            _mm_storeu_ps(out + 4, sum[r][1]);
        }
        return;
    }
    // Whole-vector stores would write past the rows × columns corner of c, so an edge tile is
    // spilled here and copied element by element.
    alignas(16) float tile[rowTile][columnTile];
    for (int r = 0; r < rowTile; ++r) {
        _mm_store_ps(tile[r], sum[r][0]);
        _mm_store_ps(tile[r] + 4, sum[r][1]);
    }
    for (int r = 0; r < rows; ++r) {
        float* out = c + static_cast<std::size_t>(r) * ldc;
        for (int j = 0; j < columns; ++j)
            out[j] = accumulate ? out[j] + tile[r][j] : tile[r][j];
    }
}

} // namespace

const GemmKernels& baselineGemmKernels() {
    static const GemmKernels kernels{
        .level = KernelLevel::baseline,
        .rowTile = rowTile,
        .columnTile = columnTile,
        .multiplyTile = multiplyTile,
    };
    return kernels;
}

const GemmKernels& gemmKernelsFor(const VectorKernels& kernels) {
    // The tables differ in tile size: 6 × 8 for baseline, 6 × 16 for AVX2 and 12 × 32 for AVX-512.
    // Panels must therefore be packed with the rowTile and columnTile of the table returned here.
    switch (kernels.level) {
    case KernelLevel::avx512:
        return avx512GemmKernels();
    case KernelLevel::avx2:
        return avx2GemmKernels();
    case KernelLevel::baseline:
        break;
    }
    return baselineGemmKernels();
}

} // namespace sorvel::whisper
