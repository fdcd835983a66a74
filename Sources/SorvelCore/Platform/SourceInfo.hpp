#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sorvel {

// One recording source on the sound server as it describes itself.
struct SourceInfo {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    // A sink's monitor (what that sink plays), not an input device.
    bool isMonitor = false;
    std::uint32_t sampleRate = 0;
    std::uint8_t channelCount = 0;
    // The server's position code of each channel, in channel order.
    std::vector<int> channelPositions;
};

} // namespace sorvel
