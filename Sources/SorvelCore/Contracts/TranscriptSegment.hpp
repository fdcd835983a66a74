#pragma once

#include <string>

namespace sorvel {

// One recognized stretch of speech; times in seconds from the start of its track file.
struct TranscriptSegment {
    double start = 0;
    double end = 0;
    std::string text;

    friend bool operator==(const TranscriptSegment&, const TranscriptSegment&) = default;
};

} // namespace sorvel
