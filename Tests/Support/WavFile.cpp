/*
 * Generates WAV fixtures from in-memory samples. The writer derives all sizes from the channel
 * vectors first, because the header precedes the data, then emits header and samples in one
 * forward pass.
 */
#include "Support/WavFile.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace sorvel::test {

namespace {
// T sets the field's width in the file, so callers name it explicitly.
template <typename T> void put(std::ofstream& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T)); // little-endian host, as WAV wants
    out.write(bytes, sizeof(T));
}
} // namespace

void writeFloatWav(const std::filesystem::path& file, int sampleRateHz,
                   const std::vector<std::vector<float>>& channels) {
    const auto channelCount = static_cast<std::uint16_t>(channels.size());
    const std::uint32_t frames =
        channels.empty() ? 0 : static_cast<std::uint32_t>(channels[0].size());
    const std::uint32_t dataBytes = frames * channelCount * 4;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    out.write("RIFF", 4);
    // Counts everything after this field: 36 header bytes plus the samples. Two channels of 100
    // frames give 800 data bytes, hence 836.
    put<std::uint32_t>(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put<std::uint32_t>(out, 16);
    put<std::uint16_t>(out, 3); // IEEE float
    put<std::uint16_t>(out, channelCount);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(sampleRateHz));
    put<std::uint32_t>(out, static_cast<std::uint32_t>(sampleRateHz) * channelCount * 4);
    put<std::uint16_t>(out, static_cast<std::uint16_t>(channelCount * 4));
    put<std::uint16_t>(out, 32);
    out.write("data", 4);
    put<std::uint32_t>(out, dataBytes);
    // Samples are interleaved frame by frame. The first channel sets the frame count, so a shorter
    // one makes at() throw.
    for (std::uint32_t i = 0; i < frames; ++i)
        for (const auto& channel : channels)
            put<float>(out, channel.at(i));
    if (!out.flush())
        throw std::runtime_error("cannot write " + file.string());
}

// A fractional sample is dropped: 0.5 seconds at 11025 Hz gives 5512 samples.
std::vector<float> silence(int sampleRateHz, double seconds) {
    return std::vector<float>(static_cast<std::size_t>(seconds * sampleRateHz), 0.0f);
}

} // namespace sorvel::test
