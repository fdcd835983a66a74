#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

// One application's playback stream on the sound server, with the properties that name its
// owner (empty where neither the stream nor its client set them: a property the stream lacks is
// taken from its client, as native PipeWire clients name themselves only there).
struct SinkInputInfo {
    std::uint32_t index = 0;
    std::uint32_t sinkIndex = 0;
    std::string applicationID;     // "application.id"
    std::string applicationName;   // "application.name"
    std::string processBinary;     // "application.process.binary"
    std::optional<long> processID; // "application.process.id"
    // The stream's format as the server reports it (rate, channels, each channel's position
    // code) and whether it is paused (corked).
    std::uint32_t sampleRate = 0;
    std::uint8_t channelCount = 0;
    std::vector<int> channelPositions;
    bool corked = false;
};

} // namespace sorvel
