#pragma once

#include "WhisperEngine/DecodedSegment.hpp"
#include "WhisperEngine/WindowSummary.hpp"

#include <string>
#include <vector>

namespace sorvel::whisper {

// A whole transcription: the segments in time order, the language used (given or detected)
// and one summary per decoded window.
struct LongFormResult {
    std::vector<DecodedSegment> segments;
    std::string language;
    std::vector<WindowSummary> windows;
};

} // namespace sorvel::whisper
