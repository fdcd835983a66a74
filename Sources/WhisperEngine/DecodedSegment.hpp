#pragma once

#include "WhisperEngine/SpecialTokens.hpp"

#include <string>
#include <vector>

namespace sorvel::whisper {

// One recognised stretch of text with its times in seconds from the start of the audio.
struct DecodedSegment {
    double startSeconds = 0;
    double endSeconds = 0;
    std::string text;
    // Mean log-probability of the segment's tokens (its timestamps included).
    double averageLogProbability = 0;
    std::vector<TokenID> tokens; // text and timestamp tokens, as sampled
};

} // namespace sorvel::whisper
