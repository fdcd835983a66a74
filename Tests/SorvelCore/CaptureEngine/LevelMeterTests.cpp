/*
 * Checks that a block's RMS level is given in decibels relative to an amplitude of 1.0, never
 * below -140, and that the vector and pointer forms agree exactly.
 */
#include "SorvelCore/CaptureEngine/LevelMeter.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace sorvel;

TEST(LevelMeter, LevelsOfTypicalBlocks) {
    // For 1, -1, 0, 0 the mean square is 0.5, and 10 * log10(0.5) is -3.0103.
    const struct {
        std::vector<float> samples;
        float decibels;
        float tolerance;
    } cases[] = {
        {{}, -140, 0},
        {std::vector<float>(4096, 0.0f), -140, 0},
        {std::vector<float>(4096, 1.0f), 0, 1e-5f},
        {std::vector<float>(4096, -1.0f), 0, 1e-5f},
        {std::vector<float>(4096, 0.5f), -6.0206f, 1e-3f},
        {std::vector<float>(3, 2.0f), 6.0206f, 1e-3f}, // no upper clamp
        {std::vector<float>(1, 1e-7f), -140, 1e-3f},   // RMS exactly at the floor
        {std::vector<float>(100, 1e-9f), -140, 1e-3f}, // below the floor
        {{1.0f, -1.0f, 0.0f, 0.0f}, -3.0103f, 1e-3f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples.size());
        EXPECT_NEAR(LevelMeter::decibels(c.samples), c.decibels, c.tolerance);
        EXPECT_EQ(
            LevelMeter::decibels(c.samples.data(), static_cast<std::ptrdiff_t>(c.samples.size())),
            LevelMeter::decibels(c.samples));
    }
    // The samples are at full scale, so getting the floor shows that a zero or negative count
    // leaves them out.
    const float samples[] = {1.0f, 1.0f};
    EXPECT_EQ(LevelMeter::decibels(samples, 0), LevelMeter::floorDecibels);
    EXPECT_EQ(LevelMeter::decibels(samples, -5), LevelMeter::floorDecibels);
    EXPECT_EQ(LevelMeter::floorDecibels, -140.0f);
}
