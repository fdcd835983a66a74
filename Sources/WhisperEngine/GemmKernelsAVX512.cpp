// Compiled with -mavx512f -mavx2 -mfma (see CMakeLists.txt); only reached after the CPU was
// asked.
#include "WhisperEngine/GemmKernels.hpp"

#include <immintrin.h>

namespace sorvel::whisper {

namespace {

// 24 accumulators and two panel rows of the 32 vector registers; the broadcasts come from
// memory.
constexpr int rowTile = 12;
constexpr int columnTile = 32;

void multiplyTile(int depth, const float* a, const float* b, float* c, std::size_t ldc,
                  bool accumulate, int rows, int columns) {
    __m512 sum[rowTile][2];
    for (auto& row : sum)
        row[0] = row[1] = _mm512_setzero_ps();
    for (int k = 0; k < depth; ++k) {
        const __m512 b0 = _mm512_loadu_ps(b);
        const __m512 b1 = _mm512_loadu_ps(b + 16);
        for (int r = 0; r < rowTile; ++r) {
            const __m512 x = _mm512_set1_ps(a[r]);
            sum[r][0] = _mm512_fmadd_ps(x, b0, sum[r][0]);
            sum[r][1] = _mm512_fmadd_ps(x, b1, sum[r][1]);
        }
        a += rowTile;
        b += columnTile;
    }
    if (rows == rowTile && columns == columnTile) {
        for (int r = 0; r < rowTile; ++r) {
            float* out = c + static_cast<std::size_t>(r) * ldc;
            if (accumulate) {
                sum[r][0] = _mm512_add_ps(sum[r][0], _mm512_loadu_ps(out));
                sum[r][1] = _mm512_add_ps(sum[r][1], _mm512_loadu_ps(out + 16));
            }
            _mm512_storeu_ps(out, sum[r][0]);
            _mm512_storeu_ps(out + 16, sum[r][1]);
        }
        return;
    }
    // An edge tile: the sums go through memory (indexing registers by a run-time row would keep
    // them all there), then masked loads and stores touch only the columns that exist.
    alignas(64) float tile[rowTile][columnTile];
    for (int r = 0; r < rowTile; ++r) {
        _mm512_store_ps(tile[r], sum[r][0]);
        _mm512_store_ps(tile[r] + 16, sum[r][1]);
    }
    const auto low = static_cast<__mmask16>(columns >= 16 ? 0xffffu : (1u << columns) - 1);
    const auto high = static_cast<__mmask16>(columns >= 32   ? 0xffffu
                                             : columns <= 16 ? 0u
                                                             : (1u << (columns - 16)) - 1);
    for (int r = 0; r < rows; ++r) {
        float* out = c + static_cast<std::size_t>(r) * ldc;
        __m512 first = _mm512_load_ps(tile[r]);
        __m512 second = _mm512_load_ps(tile[r] + 16);
        if (accumulate) {
            first = _mm512_add_ps(first, _mm512_maskz_loadu_ps(low, out));
            second = _mm512_add_ps(second, _mm512_maskz_loadu_ps(high, out + 16));
        }
        _mm512_mask_storeu_ps(out, low, first);
        _mm512_mask_storeu_ps(out + 16, high, second);
    }
}

} // namespace

const GemmKernels& avx512GemmKernels() {
    static const GemmKernels kernels{
        .level = KernelLevel::avx512,
        .rowTile = rowTile,
        .columnTile = columnTile,
        .multiplyTile = multiplyTile,
    };
    return kernels;
}

} // namespace sorvel::whisper
