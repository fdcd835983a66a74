#pragma once

#include <cstddef>
#include <vector>

namespace sorvel {

// The level of a block of 32-bit float samples in dBFS: 20 * log10 of the block's RMS, which is
// clamped from below at 1e-7 so silence and empty blocks read floorDecibels. Full scale reads 0;
// samples beyond +-1 read above 0. One pass, no allocation; safe on any thread.
struct LevelMeter {
    static constexpr float floorDecibels = -140;

    static float decibels(const std::vector<float>& frames);
    static float decibels(const float* frames, std::ptrdiff_t count);
};

} // namespace sorvel
