#pragma once

#include <string>

namespace sorvel {

// A kept segment on the meeting's common time line, with its speaker label.
struct MergedSegment {
    std::string speaker;
    double start = 0;
    double end = 0;
    std::string text;

    friend bool operator==(const MergedSegment&, const MergedSegment&) = default;
};

} // namespace sorvel
