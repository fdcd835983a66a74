#pragma once

#include "SorvelCore/Contracts/FilteredTranscriptSegment.hpp"
#include "SorvelCore/Contracts/TranscriptSegment.hpp"

#include <string>
#include <vector>

namespace sorvel {

// The result of transcribing one track file.
struct TrackTranscript {
    std::vector<TranscriptSegment> segments;
    std::string detectedLanguage;
    std::vector<FilteredTranscriptSegment> filteredSegments;

    friend bool operator==(const TrackTranscript&, const TrackTranscript&) = default;
};

} // namespace sorvel
