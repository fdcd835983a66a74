#pragma once

#include "WhisperEngine/VectorKernels.hpp"

#include <cstddef>

namespace sorvel::whisper {

// The register-tiled inner kernel of our matrix products, one per instruction set (compiled in
// translation units of their own, like the vector kernels). It multiplies a packed panel of the
// left operand by a packed panel of the right one; MatrixProduct does the packing and blocking.
struct GemmKernels {
    KernelLevel level = KernelLevel::baseline;
    int rowTile = 1;    // rows of the output tile (MR)
    int columnTile = 1; // columns of the output tile (NR)

    // For r < rows ≤ rowTile, j < columns ≤ columnTile:
    //   c[r·ldc + j] = (accumulate ? c[r·ldc + j] : 0) + Σ_k a[k·rowTile + r] · b[k·columnTile + j]
    // over k < depth. `a` and `b` are whole packed panels (zeros past the matrix's edge); only
    // the rows × columns corner of c is read or written.
    void (*multiplyTile)(int depth, const float* a, const float* b, float* c, std::size_t ldc,
                         bool accumulate, int rows, int columns);
};

// The tile kernel of the same level as `kernels` (a VectorKernels table exists only for
// levels this CPU has, so SORVEL_WHISPER_KERNELS selects both together).
const GemmKernels& gemmKernelsFor(const VectorKernels& kernels);

// Per-level tables, defined in their own translation units.
const GemmKernels& baselineGemmKernels();
const GemmKernels& avx2GemmKernels();
const GemmKernels& avx512GemmKernels();

} // namespace sorvel::whisper
