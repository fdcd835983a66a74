#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace sorvel {

class AudioFileReader;

// How much acoustic energy an audio file holds, over the whole file or a time window.
// Stateless; any thread. Nothing is thrown or logged: a file that cannot be opened or read
// gives "no answer" (or false from the whole-file test), and callers decide what that means.
namespace AudioEnergyGate {

// Levels of one scanned frame range; samples are floats with full scale 1.0.
struct WindowEnergy {
    float peak = 0;         // largest magnitude in any channel
    float rms = 0;          // over every sample of every channel
    double loudSeconds = 0; // per channel: samples >= 0.001 / rate; the largest channel's

    friend bool operator==(const WindowEnergy&, const WindowEnergy&) = default;
};

inline constexpr std::int64_t chunkFrameCount = 65536;
inline constexpr float loudSampleLevel = 0.001f; // -60 dBFS

// True only when the file could be read and its peak is strictly below the threshold. Reading
// stops as soon as the peak reaches the threshold.
bool isEssentiallySilent(const std::filesystem::path& file, float peakThreshold);

// The levels between two times (seconds). No answer when start is not below end, a time is
// not finite, or the file cannot be opened, is empty or cannot be read. A window wholly past
// the end of the file measures as zeros.
std::optional<WindowEnergy> windowEnergy(const std::filesystem::path& file, double startSeconds,
                                         double endSeconds);

// Scans frames [fromFrame, toFrame) in chunks. With an early-exit peak, stops once the peak
// reaches it and reports only the peak.
std::optional<WindowEnergy> scanEnergy(AudioFileReader& reader, std::int64_t fromFrame,
                                       std::int64_t toFrame,
                                       std::optional<float> earlyExitPeak = std::nullopt);
std::optional<float> scanPeak(AudioFileReader& reader, std::int64_t fromFrame, std::int64_t toFrame,
                              std::optional<float> earlyExitPeak);

} // namespace AudioEnergyGate
} // namespace sorvel
