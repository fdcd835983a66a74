#pragma once

#include "WhisperEngine/ComputeContext.hpp"
#include "WhisperEngine/GemmKernels.hpp"
#include "WhisperEngine/VectorKernels.hpp"
#include "WhisperEngine/WeightMatrix.hpp"

#include <cstddef>
#include <vector>

namespace sorvel::whisper {

// output[M][N] (=|+=) left[M][K] · right[K][N] on our own kernels: the right operand is packed
// (and widened from half precision) a depth block at a time, the left one a row block at a time,
// and the tile kernel of the context's instruction set runs over the packed panels.
struct MatrixProduct {
    int rows = 0;    // M
    int columns = 0; // N
    int depth = 0;   // K

    const float* left = nullptr; // [rows][depth], rows `leftStride` apart
    std::size_t leftStride = 0;

    // The right operand as stored: `rightTransposed` means [columns][depth] (a weight matrix
    // applied as x·Wᵀ, or keys), else [depth][columns]; stored rows are `rightStride` apart.
    const void* right = nullptr;
    WeightElement rightElement = WeightElement::float32;
    bool rightTransposed = false;
    std::size_t rightStride = 0;

    float* output = nullptr; // [rows][columns], rows `outputStride` apart; must not overlap
    std::size_t outputStride = 0;
    bool accumulate = false; // add to the output instead of overwriting it
};

// Over the context's threads (blocks of the output are tasks of its pool).
void multiply(ComputeContext& context, const MatrixProduct& product);

// The same product as phases of a plan (ComputeContext::parallelPhases), appended to `phases`:
// they pack into `scratch`, which must hold multiplyScratchFloats(...) floats while they run
// (multiplyScratch lends the buffer multiply() uses), and the operands must outlive the plan.
std::size_t multiplyScratchFloats(const VectorKernels& kernels, const MatrixProduct& product);
float* multiplyScratch(ComputeContext& context, std::size_t floats);
void appendMultiplyPhases(const VectorKernels& kernels, const MatrixProduct& product,
                          float* scratch, std::vector<ComputeContext::Phase>& phases);

// On the calling thread only, e.g. inside a task of the pool.
void multiplyOnThisThread(const VectorKernels& vectorKernels, const GemmKernels& gemmKernels,
                          const MatrixProduct& product);

} // namespace sorvel::whisper
