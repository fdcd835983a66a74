// The front end's FFT against the direct DFT sum, for lengths that use every radix and frame
// counts that fill the side-by-side batches partly.
#include "WhisperEngine/FramePowerSpectrum.hpp"
#include "WhisperEngine/WhisperError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace sorvel::whisper {
namespace {

std::vector<double> directPower(const std::vector<double>& frames, int length, int frameCount) {
    const int bins = length / 2 + 1;
    std::vector<double> power(static_cast<std::size_t>(frameCount) * bins);
    for (int f = 0; f < frameCount; ++f)
        for (int k = 0; k < bins; ++k) {
            long double re = 0, im = 0;
            for (int n = 0; n < length; ++n) {
                const long double angle =
                    -2.0L * std::numbers::pi_v<long double> * ((k * n) % length) / length;
                const long double x = frames[static_cast<std::size_t>(f * length + n)];
                re += x * std::cos(angle);
                im += x * std::sin(angle);
            }
            power[static_cast<std::size_t>(f * bins + k)] = static_cast<double>(re * re + im * im);
        }
    return power;
}

TEST(FramePowerSpectrum, MatchesTheDirectTransform) {
    struct Case {
        int length;
        int frameCount;
    };
    // 400 is the front end's frame; the others reach radix 2, 3 and 5 as first and last stage.
    const Case cases[] = {{400, 1}, {400, 9}, {400, 16}, {2, 3},   {6, 5},
                          {10, 8},  {30, 7},  {250, 2},  {96, 17}, {12, 1}};
    std::mt19937 random(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + ", " + std::to_string(c.frameCount) +
                     " frames");
        std::vector<double> frames(static_cast<std::size_t>(c.length * c.frameCount));
        for (double& x : frames)
            x = normal(random);
        // An alternating first frame puts all its energy into the last bin.
        for (int n = 0; n < c.length; ++n)
            frames[static_cast<std::size_t>(n)] = n % 2 == 0 ? 1.0 : -1.0;
        const FramePowerSpectrum spectrum(c.length);
        ASSERT_EQ(spectrum.binCount(), c.length / 2 + 1);
        std::vector<double> power(static_cast<std::size_t>(c.frameCount * spectrum.binCount()),
                                  -1.0);
        spectrum.compute(frames.data(), c.frameCount, power.data());
        const auto expected = directPower(frames, c.length, c.frameCount);
        // Energies are about length²; the error of a double FFT stays many orders below.
        const double tolerance = 1e-9 * c.length * c.length;
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(power[i], expected[i], tolerance) << "cell " << i;
        EXPECT_NEAR(power[static_cast<std::size_t>(c.length / 2)],
                    static_cast<double>(c.length) * c.length, tolerance);
    }
}

TEST(FramePowerSpectrum, RejectsLengthsItCannotFactor) {
    for (const int length : {0, 1, 7, 14, 2 * 7 * 5, 22})
        EXPECT_THROW(FramePowerSpectrum{length}, WhisperError) << length;
}

} // namespace
} // namespace sorvel::whisper
