#pragma once

#include "SorvelCore/Transcriber/TranscriptionSegment.hpp"

#include <string>
#include <vector>

namespace sorvel {

// What the speech engine gives for one decoded stretch of audio.
struct TranscriptionResult {
    std::vector<TranscriptionSegment> segments;
    std::string language; // detected (or given) language code
};

} // namespace sorvel
