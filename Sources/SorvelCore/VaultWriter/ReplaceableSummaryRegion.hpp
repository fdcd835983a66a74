#pragma once

#include <cstddef>

namespace sorvel {

// Where a note's summary can be replaced, as byte offsets [begin, end) into the note's text.
struct ReplaceableSummaryRegion {
    enum class Kind {
        // From the first character of the summary start marker to the last of the end marker.
        markerWrapped,
        // An older note without summary markers: from the start of the line holding the pending
        // marker to the start of the transcript heading line.
        legacyPending,
    };

    Kind kind = Kind::markerWrapped;
    std::size_t begin = 0;
    std::size_t end = 0;

    static ReplaceableSummaryRegion markerWrapped(std::size_t begin, std::size_t end) {
        return {Kind::markerWrapped, begin, end};
    }
    static ReplaceableSummaryRegion legacyPending(std::size_t begin, std::size_t end) {
        return {Kind::legacyPending, begin, end};
    }

    friend bool operator==(const ReplaceableSummaryRegion&,
                           const ReplaceableSummaryRegion&) = default;
};

} // namespace sorvel
