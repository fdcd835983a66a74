#pragma once

#include "SorvelCore/Contracts/FilterReason.hpp"

#include <optional>
#include <string>

namespace sorvel {

// A dropped segment on the common time line, for the note's hidden block.
struct FilteredNoteSegment {
    std::string speaker;
    double start = 0;
    double end = 0;
    std::string text;
    FilterReason reason = FilterReason::silenceFloor;
    std::optional<double> peakDecibels;
    std::optional<double> sustainedDecibels;

    friend bool operator==(const FilteredNoteSegment&, const FilteredNoteSegment&) = default;
};

} // namespace sorvel
