#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sorvel {

// One application's playback stream on the sound server, with the client properties that name
// its owner (empty where the client set none).
struct SinkInputInfo {
    std::uint32_t index = 0;
    std::uint32_t sinkIndex = 0;
    std::string applicationID;     // "application.id"
    std::string applicationName;   // "application.name"
    std::string processBinary;     // "application.process.binary"
    std::optional<long> processID; // "application.process.id"
};

} // namespace sorvel
