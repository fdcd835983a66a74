// Our matrix products on every instruction set this CPU has, against double-precision sums: the
// shapes leave partial tiles and blocks at every edge, and the operands come in every layout and
// precision the encoder and attention use.
#include "WhisperEngine/ComputeContext.hpp"
#include "WhisperEngine/GemmKernels.hpp"
#include "WhisperEngine/MatrixProduct.hpp"
#include "WhisperEngine/SafetensorsFile.hpp"
#include "WhisperEngine/VectorKernels.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace sorvel::whisper {
namespace {

// Runs a grid of shapes and operand layouts through the products and recomputes each output cell
// as a plain double-precision sum. checkProducts builds the operands, hands a MatrixProduct to the
// callable it was given and then checks cells and row gaps, so the single-thread and thread-pool
// tests differ just in that callable. Kernel sets the CPU lacks are passed over. The levels stand
// from narrowest to widest, and the test of the default choice relies on that order.
const KernelLevel everyLevel[] = {KernelLevel::baseline, KernelLevel::avx2, KernelLevel::avx512};

// The same count and seed give the same numbers on each run, so a failing cell can be reproduced.
std::vector<float> randomFloats(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> values(count);
    for (float& value : values)
        value = normal(random);
    return values;
}

// The right operand in one stored form, with the fp32 values it stands for.
struct RightOperand {
    std::vector<float> floats;
    // Holds the bits of both 16-bit formats and stays empty for float32, where floats is what the
    // product reads.
    std::vector<std::uint16_t> halves;
    std::vector<float> values; // what each stored element means
    const void* data(WeightElement element) const {
        // The cast gives both branches a common pointer type. The result points into this object's
        // vectors, so the operand must outlive the product.
        return element == WeightElement::float32 ? static_cast<const void*>(floats.data())
                                                 : halves.data();
    }
};

RightOperand makeRight(std::size_t cells, WeightElement element, unsigned seed) {
    RightOperand operand;
    operand.floats = randomFloats(cells, seed);
    operand.values = operand.floats;
    if (element != WeightElement::float32) {
        operand.halves.resize(cells);
        for (std::size_t i = 0; i < cells; ++i) {
            if (element == WeightElement::float16) {
                operand.halves[i] = float32ToFloat16(operand.floats[i]);
                // Reading the value back from its stored form keeps the rounding of the conversion
                // out of the product's error.
                operand.values[i] = float16ToFloat32(operand.halves[i]);
            } else {
                // A bfloat16 is the upper half of a float32, so the shift drops the low 16 bits:
                // 1.0 is 0x3F800000 and becomes 0x3F80.
                operand.halves[i] = static_cast<std::uint16_t>(
                    std::bit_cast<std::uint32_t>(operand.floats[i]) >> 16);
                operand.values[i] = bfloat16ToFloat32(operand.halves[i]);
            }
        }
    }
    return operand;
}

// The output has rows × columns cells, and each one sums depth terms.
struct Shape {
    int rows, columns, depth;
};
// Rows, columns and depth one short of, at and past the tiles (6/12 × 8/16/32) and blocks
// (96 rows, 256 columns per task, 256 deep); the attention shapes (64-wide heads, 1500 keys) and
// a projection of the base model's width.
const Shape shapes[] = {{1, 1, 1},     {5, 7, 3},       {13, 33, 17},   {12, 32, 256},
                        {97, 31, 257}, {100, 300, 513}, {96, 1500, 64}, {96, 64, 1500},
                        {3, 520, 40},  {200, 512, 512}};

struct Layout {
    WeightElement element;
    // When set, the right operand is stored with one output column per row, each depth elements
    // long; otherwise it has depth rows of columns elements.
    bool transposed;
    bool accumulate;
};
const Layout layouts[] = {{WeightElement::float32, true, false},
                          {WeightElement::float32, false, false},
                          {WeightElement::float16, true, true},
                          {WeightElement::bfloat16, true, false},
                          {WeightElement::float32, false, true}};

std::string describe(KernelLevel level, const Shape& shape, const Layout& layout, bool threaded) {
    return std::string(kernelLevelName(level)) + (threaded ? " threaded " : " one thread ") +
           std::to_string(shape.rows) + "×" + std::to_string(shape.columns) + "×" +
           std::to_string(shape.depth) + (layout.transposed ? " transposed" : "") +
           (layout.accumulate ? " accumulating" : "") + " element " +
           std::to_string(static_cast<int>(layout.element));
}

// Runs every shape and layout through `run` and checks the output against double sums; padding
// between the rows of every operand must be left alone.
template <typename Run> void checkProducts(KernelLevel level, bool threaded, Run run) {
    for (const Shape& shape : shapes)
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(describe(level, shape, layout, threaded));
            // The three strides add different gaps, so a mixed-up stride shows. For 5×7×3 the left
            // stride is 6, the right 8 transposed or 12 not, and the output 9. The gaps hold
            // random numbers, which would spoil a sum that read them.
            const std::size_t leftStride = static_cast<std::size_t>(shape.depth) + 3;
            const auto left = randomFloats(static_cast<std::size_t>(shape.rows) * leftStride, 11);
            const std::size_t rightStride =
                static_cast<std::size_t>(layout.transposed ? shape.depth : shape.columns) + 5;
            const std::size_t rightRows =
                static_cast<std::size_t>(layout.transposed ? shape.columns : shape.depth);
            const RightOperand right = makeRight(rightRows * rightStride, layout.element, 12);
            const std::size_t outputStride = static_cast<std::size_t>(shape.columns) + 2;
            // Kept unchanged as the starting value for accumulating products and as the reference
            // for the row gaps. A product that does not accumulate has to overwrite these random
            // numbers.
            const auto initial =
                randomFloats(static_cast<std::size_t>(shape.rows) * outputStride, 13);
            auto output = initial;
            run(MatrixProduct{
                .rows = shape.rows,
                .columns = shape.columns,
                .depth = shape.depth,
                .left = left.data(),
                .leftStride = leftStride,
                .right = right.data(layout.element),
                .rightElement = layout.element,
                .rightTransposed = layout.transposed,
                .rightStride = rightStride,
                .output = output.data(),
                .outputStride = outputStride,
                .accumulate = layout.accumulate,
            });
            // Counts all wrong cells, though just the first five of a product are printed, so a
            // broken kernel does not flood the log.
            int wrong = 0;
            for (int r = 0; r < shape.rows; ++r) {
                for (int j = 0; j < shape.columns; ++j) {
                    const std::size_t at =
                        static_cast<std::size_t>(r) * outputStride + static_cast<std::size_t>(j);
                    double sum = layout.accumulate ? initial[at] : 0.0;
                    // Adds up absolute values so the tolerance follows the size of the terms.
                    // Terms of 1000 and −1000 sum to 0 but allow an error of about 0.002.
                    double magnitude = std::abs(sum);
                    for (int k = 0; k < shape.depth; ++k) {
                        const float b =
                            layout.transposed
                                ? right.values[static_cast<std::size_t>(j) * rightStride +
                                               static_cast<std::size_t>(k)]
                                : right.values[static_cast<std::size_t>(k) * rightStride +
                                               static_cast<std::size_t>(j)];
                        const double term =
                            static_cast<double>(left[static_cast<std::size_t>(r) * leftStride +
                                                     static_cast<std::size_t>(k)]) *
                            b;
                        sum += term;
                        magnitude += std::abs(term);
                    }
                    // fp32 sums of `depth` terms: error a few ulps of the terms' total.
                    if (std::abs(output[at] - sum) > 1e-6 * magnitude + 1e-6 && wrong++ < 5)
                        ADD_FAILURE()
                            << "cell " << r << "," << j << ": " << output[at] << " against " << sum;
                }
                // The gap after each output row stays as it was.
                for (std::size_t j = static_cast<std::size_t>(shape.columns); j < outputStride;
                     ++j) {
                    const std::size_t at = static_cast<std::size_t>(r) * outputStride + j;
                    EXPECT_EQ(output[at], initial[at]) << "padding of row " << r;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
}

TEST(MatrixProduct, ProductsOnOneThreadMatchDoubleSums) {
    for (const KernelLevel level : everyLevel) {
        // Null means this CPU cannot run the level; calling its kernels anyway would hit illegal
        // instructions.
        const VectorKernels* kernels = vectorKernelsFor(level);
        if (!kernels)
            continue;
        const GemmKernels& gemm = gemmKernelsFor(*kernels);
        // Confirms that the products under test belong to the level named in the trace, not to a
        // substitute set.
        ASSERT_EQ(gemm.level, level);
        checkProducts(level, false, [&](const MatrixProduct& product) {
            multiplyOnThisThread(*kernels, gemm, product);
        });
    }
}

TEST(MatrixProduct, ProductsOverThePoolMatchDoubleSums) {
    for (const KernelLevel level : everyLevel) {
        if (!vectorKernelsFor(level))
            continue;
        // The environment variable tests use to force a kernel set picks the product's too.
        ::setenv("SORVEL_WHISPER_KERNELS", kernelLevelName(level), 1);
        // The variable has to be set while the context is constructed and is removed right after,
        // so later contexts choose for themselves.
        ComputeContext context(3);
        ::unsetenv("SORVEL_WHISPER_KERNELS");
        ASSERT_EQ(gemmKernelsFor(context.kernels()).level, level);
        checkProducts(level, true,
                      [&](const MatrixProduct& product) { multiply(context, product); });
    }
}

TEST(MatrixProduct, TheWidestKernelsTheCPUHasAreChosenByDefault) {
    ::unsetenv("SORVEL_WHISPER_KERNELS");
    // The last level with kernels wins the loop below: a CPU with AVX2 but no AVX-512 ends at
    // avx2.
    KernelLevel widest = KernelLevel::baseline;
    for (const KernelLevel level : everyLevel)
        if (vectorKernelsFor(level))
            widest = level;
    const ComputeContext context(1);
    EXPECT_EQ(gemmKernelsFor(context.kernels()).level, widest);
}

} // namespace
} // namespace sorvel::whisper
