#pragma once

#include <filesystem>
#include <vector>

namespace sorvel::test {

// Writes a 32-bit float WAV file with exactly these samples (one vector per channel, all of
// one length), so tests control every level they measure.
void writeFloatWav(const std::filesystem::path& file, int sampleRateHz,
                   const std::vector<std::vector<float>>& channels);

// A mono signal of the given length in seconds, silent unless filled in by the caller.
std::vector<float> silence(int sampleRateHz, double seconds);

} // namespace sorvel::test
