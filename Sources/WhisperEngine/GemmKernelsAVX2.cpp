// Compiled with -mavx2 -mfma (see CMakeLists.txt); only reached after the CPU was asked.
#include "WhisperEngine/GemmKernels.hpp"

#include <immintrin.h>

namespace sorvel::whisper {

namespace {

// 12 accumulators, two panel rows and one broadcast: 15 of the 16 vector registers.
constexpr int rowTile = 6;
constexpr int columnTile = 16;

void multiplyTile(int depth, const float* a, const float* b, float* c, std::size_t ldc,
                  bool accumulate, int rows, int columns) {
    __m256 sum[rowTile][2];
    for (auto& row : sum)
        row[0] = row[1] = _mm256_setzero_ps();
    for (int k = 0; k < depth; ++k) {
        // Unaligned loads put no alignment demand on the packed panels; b advances by 16 floats
        // per step, a by 6.
        const __m256 b0 = _mm256_loadu_ps(b);
        const __m256 b1 = _mm256_loadu_ps(b + 8);
        for (int r = 0; r < rowTile; ++r) {
            const __m256 x = _mm256_broadcast_ss(a + r);
            // A fused multiply-add rounds once, so results can differ in the last bits from the
            // baseline kernel, which rounds after the product and again after the sum.
            sum[r][0] = _mm256_fmadd_ps(x, b0, sum[r][0]);
            sum[r][1] = _mm256_fmadd_ps(x, b1, sum[r][1]);
        }
        a += rowTile;
        b += columnTile;
    }
    if (rows == rowTile && columns == columnTile) {
        for (int r = 0; r < rowTile; ++r) {
            float* out = c + static_cast<std::size_t>(r) * ldc;
            // The old contents of c join only after the depth loop, so each element is loaded and
            // stored once per call.
            if (accumulate) {
                sum[r][0] = _mm256_add_ps(sum[r][0], _mm256_loadu_ps(out));
                sum[r][1] = _mm256_add_ps(sum[r][1], _mm256_loadu_ps(out + 8));
            }
            _mm256_storeu_ps(out, sum[r][0]);
            _mm256_storeu_ps(out + 8, sum[r][1]);
        }
        return;
    }
    // _mm256_store_ps needs 32-byte alignment. A row is 64 bytes, so every row and its second half
    // at + 8 floats keep it.
    alignas(32) float tile[rowTile][columnTile];
    for (int r = 0; r < rowTile; ++r) {
        _mm256_store_ps(tile[r], sum[r][0]);
        _mm256_store_ps(tile[r] + 8, sum[r][1]);
    }
    for (int r = 0; r < rows; ++r) {
        float* out = c + static_cast<std::size_t>(r) * ldc;
        // With 10 columns this touches out[0] to out[9], where a second whole vector would reach
        // out[15].
        for (int j = 0; j < columns; ++j)
            out[j] = accumulate ? out[j] + tile[r][j] : tile[r][j];
    }
}

} // namespace

const GemmKernels& avx2GemmKernels() {
    static const GemmKernels kernels{
        .level = KernelLevel::avx2,
        .rowTile = rowTile,
        .columnTile = columnTile,
        .multiplyTile = multiplyTile,
    };
    return kernels;
}

} // namespace sorvel::whisper
