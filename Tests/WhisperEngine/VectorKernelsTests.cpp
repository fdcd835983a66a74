// The vector kernels of every instruction set this CPU has, against double-precision sums and
// the scalar half-precision conversions; and the run-time choice between them.
#include "Support/ChildProcess.hpp"
#include "WhisperFixtures.hpp"

#include "WhisperEngine/SafetensorsFile.hpp"
#include "WhisperEngine/VectorKernels.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::whisper {
namespace {

std::vector<const VectorKernels*> availableKernels() {
    std::vector<const VectorKernels*> kernels;
    for (const KernelLevel level : {KernelLevel::baseline, KernelLevel::avx2, KernelLevel::avx512})
        if (const VectorKernels* set = vectorKernelsFor(level))
            kernels.push_back(set);
    return kernels;
}

std::vector<float> randomFloats(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> values(count);
    for (float& value : values)
        value = normal(random);
    return values;
}

// Widths around every vector length and unroll (1, odd, one past 8/16/32/64) and rows that sit
// `stride` apart with a gap, as attention heads do.
struct Shape {
    int rowCount;
    int width;
    std::size_t stride;
};
const Shape shapes[] = {{1, 1, 1},   {3, 7, 9},     {5, 17, 20},     {2, 33, 40}, {4, 64, 64},
                        {3, 65, 80}, {7, 100, 128}, {1, 1280, 1280}, {9, 5, 5}};

TEST(VectorKernels, DotProductsMatchDoubleSumsForEveryStoredPrecision) {
    for (const VectorKernels* kernels : availableKernels())
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(kernelLevelName(kernels->level)) + " width " +
                         std::to_string(shape.width) + " rows " + std::to_string(shape.rowCount));
            const std::size_t cells = shape.stride * static_cast<std::size_t>(shape.rowCount);
            const auto rows = randomFloats(cells, 1);
            const auto x = randomFloats(static_cast<std::size_t>(shape.width), 2);
            std::vector<std::uint16_t> halves(cells), brains(cells);
            std::vector<float> halfValues(cells), brainValues(cells);
            for (std::size_t i = 0; i < cells; ++i) {
                halves[i] = float32ToFloat16(rows[i]);
                halfValues[i] = float16ToFloat32(halves[i]);
                brains[i] = static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(rows[i]) >> 16);
                brainValues[i] = bfloat16ToFloat32(brains[i]);
            }
            const auto expected = [&](const std::vector<float>& values, int r) {
                double sum = 0.0;
                for (int c = 0; c < shape.width; ++c)
                    sum += static_cast<double>(values[static_cast<std::size_t>(r) * shape.stride +
                                                      static_cast<std::size_t>(c)]) *
                           x[static_cast<std::size_t>(c)];
                return sum;
            };
            std::vector<float> out32(static_cast<std::size_t>(shape.rowCount)), out16 = out32,
                                                                                outB16 = out32;
            kernels->dotFloat32(rows.data(), shape.stride, shape.rowCount, x.data(), shape.width,
                                out32.data());
            kernels->dotFloat16(halves.data(), shape.stride, shape.rowCount, x.data(), shape.width,
                                out16.data());
            kernels->dotBFloat16(brains.data(), shape.stride, shape.rowCount, x.data(), shape.width,
                                 outB16.data());
            const double tolerance = 1e-5 * std::sqrt(static_cast<double>(shape.width)) + 1e-6;
            for (int r = 0; r < shape.rowCount; ++r) {
                const auto i = static_cast<std::size_t>(r);
                EXPECT_NEAR(out32[i], expected(rows, r), tolerance) << "fp32 row " << r;
                EXPECT_NEAR(out16[i], expected(halfValues, r), tolerance) << "f16 row " << r;
                EXPECT_NEAR(outB16[i], expected(brainValues, r), tolerance) << "bf16 row " << r;
            }
        }
}

TEST(VectorKernels, WeightedSumsOfRowsMatchDoubleSums) {
    for (const VectorKernels* kernels : availableKernels())
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(kernelLevelName(kernels->level)) + " width " +
                         std::to_string(shape.width) + " rows " + std::to_string(shape.rowCount));
            const std::size_t cells = shape.stride * static_cast<std::size_t>(shape.rowCount);
            const auto rows = randomFloats(cells, 3);
            const auto weights = randomFloats(static_cast<std::size_t>(shape.rowCount), 4);
            std::vector<std::uint16_t> halves(cells);
            for (std::size_t i = 0; i < cells; ++i)
                halves[i] = float32ToFloat16(rows[i]);
            // Stale values in the output must not leak into the sums.
            std::vector<float> out32(static_cast<std::size_t>(shape.width), 99.0f), out16 = out32;
            kernels->weightedSumFloat32(rows.data(), shape.stride, shape.rowCount, weights.data(),
                                        shape.width, out32.data());
            kernels->weightedSumFloat16(halves.data(), shape.stride, shape.rowCount, weights.data(),
                                        shape.width, out16.data());
            for (int c = 0; c < shape.width; ++c) {
                double sum32 = 0.0, sum16 = 0.0;
                for (int r = 0; r < shape.rowCount; ++r) {
                    const std::size_t at =
                        static_cast<std::size_t>(r) * shape.stride + static_cast<std::size_t>(c);
                    sum32 += static_cast<double>(weights[static_cast<std::size_t>(r)]) * rows[at];
                    sum16 += static_cast<double>(weights[static_cast<std::size_t>(r)]) *
                             float16ToFloat32(halves[at]);
                }
                EXPECT_NEAR(out32[static_cast<std::size_t>(c)], sum32, 1e-5) << "column " << c;
                EXPECT_NEAR(out16[static_cast<std::size_t>(c)], sum16, 1e-5) << "column " << c;
            }
        }
}

TEST(VectorKernels, SoftmaxMatchesDoubleExponentials) {
    // Lengths around every vector width and the encoder's 1500 keys; the scores span the range
    // where the exponential underflows to nothing next to the largest.
    for (const VectorKernels* kernels : availableKernels())
        for (const int count : {1, 2, 7, 8, 9, 15, 16, 17, 33, 100, 1500}) {
            SCOPED_TRACE(std::string(kernelLevelName(kernels->level)) + " count " +
                         std::to_string(count));
            auto values = randomFloats(static_cast<std::size_t>(count), 5);
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] *= i % 3 == 0 ? 30.0f : 3.0f;
            const auto scores = values;
            kernels->softmax(values.data(), count);
            double maximum = -1e300;
            for (const float score : scores)
                maximum = std::max(maximum, static_cast<double>(score));
            double total = 0.0;
            for (const float score : scores)
                total += std::exp(static_cast<double>(score) - maximum);
            for (std::size_t i = 0; i < scores.size(); ++i) {
                const double shifted = static_cast<double>(scores[i]) - maximum;
                const double expected = std::exp(shifted) / total;
                // Rounding score − max to float costs |score − max| · 2^-24 of relative error.
                const double relative = 1e-6 + std::abs(shifted) * 0x1.0p-23;
                EXPECT_NEAR(values[i], expected, relative * expected + 1e-30) << "score " << i;
            }
        }
}

TEST(VectorKernels, GeluMatchesTheErrorFunctionInDoublePrecision) {
    // Both tails, zero of either sign, and lengths that leave a tail after the vector loop.
    std::vector<float> inputs = {-12.0f, -5.0f, -1.0f, -0.0f, 0.0f, 1e-3f, 0.5f, 3.0f, 9.0f};
    const auto spread = randomFloats(37, 6);
    for (const float value : spread)
        inputs.push_back(value * 3.0f);
    for (const VectorKernels* kernels : availableKernels()) {
        SCOPED_TRACE(kernelLevelName(kernels->level));
        auto values = inputs;
        kernels->gelu(values.data(), values.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const double x = inputs[i];
            const double expected = 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0)));
            EXPECT_NEAR(values[i], expected, 2e-7 * (1.0 + std::abs(x))) << "x = " << x;
        }
    }
}

TEST(VectorKernels, WideningIsExactForEveryHalfPrecisionValue) {
    std::vector<std::uint16_t> every(65536 + 3); // + 3: a tail past the vector length
    for (std::size_t i = 0; i < every.size(); ++i)
        every[i] = static_cast<std::uint16_t>(i);
    std::vector<float> out(every.size());
    for (const VectorKernels* kernels : availableKernels()) {
        SCOPED_TRACE(kernelLevelName(kernels->level));
        kernels->widenFloat16(every.data(), out.data(), every.size());
        int wrong = 0;
        for (std::size_t i = 0; i < every.size(); ++i) {
            const float expected = float16ToFloat32(every[i]);
            const bool same = std::isnan(expected) ? std::isnan(out[i])
                                                   : std::bit_cast<std::uint32_t>(out[i]) ==
                                                         std::bit_cast<std::uint32_t>(expected);
            wrong += same ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0) << "f16 values widened wrongly";
        kernels->widenBFloat16(every.data(), out.data(), every.size());
        wrong = 0;
        for (std::size_t i = 0; i < every.size(); ++i) {
            const float expected = bfloat16ToFloat32(every[i]);
            wrong +=
                std::isnan(expected)
                    ? (std::isnan(out[i]) ? 0 : 1)
                    : (out[i] == expected && std::signbit(out[i]) == std::signbit(expected) ? 0
                                                                                            : 1);
        }
        EXPECT_EQ(wrong, 0) << "bf16 values widened wrongly";
    }
}

TEST(VectorKernels, NarrowingRoundsToNearestEvenAndSaturatesToInfinity) {
    const float infinity = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        std::uint16_t bits;
    } cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {65504.0f, 0x7bff},
        {65520.0f, 0x7c00}, // rounds up to ∞
        {1e6f, 0x7c00},
        {-infinity, 0xfc00},
        {0x1p-24f, 0x0001}, // smallest subnormal
        {0x1p-25f, 0x0000},
        {0x1.8p-25f, 0x0001},
        {0x1p-14f, 0x0400},
        {1.0f + 0x1p-11f, 0x3c00}, // a tie: to the even neighbour
        {1.0f + 0x3p-11f, 0x3c02}, // a tie: to the even neighbour above
    };
    std::vector<float> in;
    std::vector<std::uint16_t> expected;
    for (int copy = 0; copy < 3; ++copy) // long enough to pass through the vector loops
        for (const auto& c : cases) {
            in.push_back(c.value);
            expected.push_back(c.bits);
        }
    in.push_back(std::numeric_limits<float>::quiet_NaN());
    for (const VectorKernels* kernels : availableKernels()) {
        SCOPED_TRACE(kernelLevelName(kernels->level));
        std::vector<std::uint16_t> out(in.size());
        kernels->narrowToFloat16(in.data(), out.data(), in.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(out[i], expected[i]) << "value " << in[i];
        EXPECT_TRUE(std::isnan(float16ToFloat32(out.back())));
    }
}

TEST(VectorKernels, ChoosesTheWidestLevelTheCPUHasUnlessTheEnvironmentNamesOne) {
    const char* forced = std::getenv("SORVEL_WHISPER_KERNELS");
    KernelLevel widest = KernelLevel::baseline;
    for (const KernelLevel level : {KernelLevel::avx2, KernelLevel::avx512})
        if (vectorKernelsFor(level))
            widest = level;
    KernelLevel expected = widest;
    if (forced && kernelLevelFromName(forced) && vectorKernelsFor(*kernelLevelFromName(forced)))
        expected = *kernelLevelFromName(forced);
    // The emulated-CPU test below reads this line from a child run.
    std::printf("kernels: %s\n", kernelLevelName(vectorKernels().level));
    EXPECT_EQ(vectorKernels().level, expected);

    ::setenv("SORVEL_WHISPER_KERNELS", "baseline", 1);
    EXPECT_EQ(vectorKernels().level, KernelLevel::baseline);
    ::setenv("SORVEL_WHISPER_KERNELS", "no-such-level", 1); // ignored
    EXPECT_EQ(vectorKernels().level, widest);
    if (forced)
        ::setenv("SORVEL_WHISPER_KERNELS", forced, 1);
    else
        ::unsetenv("SORVEL_WHISPER_KERNELS");
}

// Variables that make a library pick its kernels for a named CPU whatever the CPU reports
// (OpenBLAS's OPENBLAS_CORETYPE, GotoBLAS's, MKL's, BLIS's, glibc's hardware-capability
// tunables), or that choose ours. An emulated child that inherited one would run instructions
// the emulated CPU lacks.
std::string withoutKernelChoosingVariables() {
    static const char* const prefixes[] = {"OPENBLAS_", "GOTO_",    "GOTOBLAS_",
                                           "MKL_",      "BLIS_",    "GLIBC_TUNABLES",
                                           "LD_HWCAP_", "QEMU_CPU", "SORVEL_WHISPER_KERNELS"};
    std::string command = "env";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const auto name = variable.substr(0, variable.find('='));
        for (const char* prefix : prefixes)
            if (name.starts_with(prefix)) {
                command += " -u '" + std::string(name) + "'";
                break;
            }
    }
    return command;
}

// The shipped binary must run on plain x86-64: this test program runs the kernel checks and a
// whole model on an emulated CPU without AVX, where any AVX instruction would kill it.
TEST(VectorKernels, BaselineRunsOnAnEmulatedCPUWithoutAVX2) {
    const std::filesystem::path emulator = "/usr/bin/qemu-x86_64";
    ASSERT_TRUE(std::filesystem::exists(emulator))
        << "qemu-user is missing: run scripts/install-deps.sh";
    // The model comes from the cache before the emulated run, so the child does not generate it.
    test::whisperFixture("english-bf16-80");
    // As some machines export: the child must not inherit a core choice the emulated CPU lacks.
    // (This process's BLAS has already chosen its kernels, so only the child sees these.)
    ::setenv("OPENBLAS_CORETYPE", "Haswell", 0);
    ::setenv("OPENBLAS_L2_SIZE", "512", 0);
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const auto result = test::runCommand(
        withoutKernelChoosingVariables() + " " + emulator.string() + " -cpu Nehalem '" +
        self.string() +
        "' --gtest_filter='VectorKernels.DotProducts*:VectorKernels.Choose*:"
        "MatrixProduct.TheWidestKernels*:"
        "Fixtures/EngineNumerics.DecoderLogits*/english_bf16_80_asStored_baseline' 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("kernels: baseline"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 4 tests"), std::string::npos) << result.output;
}

} // namespace
} // namespace sorvel::whisper
