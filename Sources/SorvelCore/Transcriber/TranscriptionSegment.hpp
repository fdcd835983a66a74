#pragma once

#include <string>

namespace sorvel {

// One segment as the speech engine recognised it.
struct TranscriptionSegment {
    float startSeconds = 0; // from the start of the file
    float endSeconds = 0;
    std::string text;
    float averageLogProbability = 0; // mean log-probability of the segment's tokens
};

} // namespace sorvel
