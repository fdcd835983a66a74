/*
 * Measures peak, RMS and loud time over a range of audio frames. Both file-level checks open a
 * reader and end in scanEnergy, the one loop that reads samples: the silence test goes through
 * scanPeak with its threshold as the early exit, while the window measurement first turns seconds
 * into frames. Exceptions on the way become an empty result, or false from the silence test, so an
 * unreadable file does not count as silent. A scan moves the reader's position, so two scans must
 * not share one reader at the same time.
 */
#include "SorvelCore/Transcriber/AudioEnergyGate.hpp"

#include "SorvelCore/Platform/AudioFileReader.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sorvel::AudioEnergyGate {

std::optional<WindowEnergy> scanEnergy(AudioFileReader& reader, std::int64_t fromFrame,
                                       std::int64_t toFrame, std::optional<float> earlyExitPeak) {
    const int channelCount = reader.channelCount();
    std::vector<std::vector<float>> buffer(static_cast<std::size_t>(std::max(channelCount, 0)));
    for (auto& channel : buffer)
        channel.reserve(chunkFrameCount);
    float peak = 0;
    double sumOfSquares = 0;
    double frameTotal = 0;
    std::vector<std::int64_t> loudSamples(buffer.size(), 0);
    try {
        reader.seek(fromFrame);
        while (reader.positionFrames() < toFrame) {
            // The last chunk is cut to the range: 100000 frames are asked for as 65536 and then
            // 34464.
            const auto wanted = std::min(toFrame - reader.positionFrames(), chunkFrameCount);
            const auto got = reader.read(buffer, wanted);
            // If the audio ends before toFrame, the levels cover just the frames that were read.
            if (got <= 0)
                break;
            for (std::size_t c = 0; c < buffer.size(); ++c) {
                const auto* samples = buffer[c].data();
                double squares = 0;
                std::int64_t loud = 0;
                for (std::int64_t i = 0; i < got; ++i) {
                    const float magnitude = std::fabs(samples[i]);
                    peak = std::max(peak, magnitude);
                    squares += static_cast<double>(samples[i]) * samples[i];
                    loud += magnitude >= loudSampleLevel;
                }
                sumOfSquares += squares;
                // Counts samples, not frames: 1000 frames of stereo add 2000, matching the squares
                // summed over both channels.
                frameTotal += static_cast<double>(got);
                loudSamples[c] += loud;
            }
            // Tested after a whole chunk, so the peak returned can lie above the exit level; the
            // other two levels are left at zero.
            if (earlyExitPeak && peak >= *earlyExitPeak)
                return WindowEnergy{peak, 0, 0};
        }
    } catch (const std::exception&) {
        return std::nullopt; // a failed read has no answer; the reason is not passed on
    }
    WindowEnergy energy;
    energy.peak = peak;
    energy.rms = frameTotal > 0 ? static_cast<float>(std::sqrt(sumOfSquares / frameTotal)) : 0.f;
    const auto loudest = loudSamples.empty()
                             ? std::int64_t{0}
                             : *std::max_element(loudSamples.begin(), loudSamples.end());
    // The channels are not added up: at 16000 Hz, 16000 loud samples on one channel and 8000 on
    // the other give 1.0 second.
    energy.loudSeconds = static_cast<double>(loudest) / reader.sampleRateHz();
    return energy;
}

std::optional<float> scanPeak(AudioFileReader& reader, std::int64_t fromFrame, std::int64_t toFrame,
                              std::optional<float> earlyExitPeak) {
    const auto energy = scanEnergy(reader, fromFrame, toFrame, earlyExitPeak);
    if (!energy)
        return std::nullopt;
    return energy->peak;
}

bool isEssentiallySilent(const std::filesystem::path& file, float peakThreshold) {
    try {
        AudioFileReader reader(file);
        const auto length = reader.frameCount();
        // An empty file has no samples to judge, so it is not reported as silent.
        if (length < 1)
            return false;
        const auto peak = scanPeak(reader, 0, length, peakThreshold);
        return peak && *peak < peakThreshold;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<WindowEnergy> windowEnergy(const std::filesystem::path& file, double startSeconds,
                                         double endSeconds) {
    if (!std::isfinite(startSeconds) || !std::isfinite(endSeconds) || !(startSeconds < endSeconds))
        return std::nullopt;
    try {
        AudioFileReader reader(file);
        const auto length = reader.frameCount();
        if (length <= 0)
            return std::nullopt;
        const double rate = reader.sampleRateHz();
        const auto frameAt = [&](double seconds) {
            const double frame = std::trunc(seconds * rate);
            // Clamped while still a double, because converting a value outside the integer's range
            // is undefined. At 16000 Hz, 1.5 seconds is frame 24000, and a negative time becomes
            // frame 0.
            return static_cast<std::int64_t>(std::clamp(frame, 0.0, static_cast<double>(length)));
        };
        const auto first = frameAt(startSeconds);
        const auto last = frameAt(endSeconds);
        if (first < last)
            return scanEnergy(reader, first, last);
        // Both times fell on the same frame: in a 10 second file, 12 to 15 seconds clamps to the
        // end twice. A window shorter than one frame can land here too.
        return WindowEnergy{};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace sorvel::AudioEnergyGate
