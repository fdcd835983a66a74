#pragma once

#include <algorithm>
#include <optional>

namespace sorvel {

// Seconds by which each track starts after the earlier of the two; both 0 when either
// first-buffer time is unknown (the tracks are then taken to start together).
struct TrackTimeOffsets {
    double mic = 0;
    double system = 0;

    static TrackTimeOffsets zero() { return {}; }

    static TrackTimeOffsets fromFirstBufferTimes(std::optional<double> micFirstBufferTime,
                                                 std::optional<double> systemFirstBufferTime) {
        if (!micFirstBufferTime || !systemFirstBufferTime)
            return zero();
        const double base = std::min(*micFirstBufferTime, *systemFirstBufferTime);
        return {*micFirstBufferTime - base, *systemFirstBufferTime - base};
    }

    friend bool operator==(const TrackTimeOffsets&, const TrackTimeOffsets&) = default;
};

} // namespace sorvel
