#pragma once

#include "SorvelCore/Contracts/FilterReason.hpp"

#include <optional>
#include <string>

namespace sorvel {

// A segment of one track that the silence filter dropped, in that track's own time.
struct FilteredTranscriptSegment {
    double start = 0;
    double end = 0;
    std::string text;
    FilterReason reason = FilterReason::silenceFloor;
    std::optional<double> peakDecibels;      // dBFS, when measured
    std::optional<double> sustainedDecibels; // dBFS, when measured

    friend bool operator==(const FilteredTranscriptSegment&,
                           const FilteredTranscriptSegment&) = default;
};

} // namespace sorvel
