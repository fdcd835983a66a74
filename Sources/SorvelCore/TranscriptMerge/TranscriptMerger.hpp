#pragma once

#include "SorvelCore/Contracts/SpeakerLabels.hpp"
#include "SorvelCore/Contracts/TranscriptSegment.hpp"
#include "SorvelCore/TranscriptMerge/MergeResult.hpp"

#include <string>
#include <vector>

namespace sorvel {

// Merges a meeting's two transcripts (times already on the common time line): labels them,
// drops microphone segments that echo overlapping system audio, and orders the rest by start,
// then speaker label, then end (texts and labels compare by their NFC code points; the
// microphone segment comes first on full ties). Pure functions.
namespace TranscriptMerger {

MergeResult mergeWithFiltered(const std::vector<TranscriptSegment>& mic,
                              const std::vector<TranscriptSegment>& system,
                              const SpeakerLabels& labels, double dedupeThreshold);

std::vector<MergedSegment> merge(const std::vector<TranscriptSegment>& mic,
                                 const std::vector<TranscriptSegment>& system,
                                 const SpeakerLabels& labels, double dedupeThreshold);

// Strict overlap: touching at one instant is not overlapping.
bool timeRangesOverlap(const MergedSegment& a, const MergedSegment& b);

// The echo test for a microphone segment cut at another size than the system segments it
// overlaps (given sorted by start, end, text).
bool isCrossGranularityDuplicate(const MergedSegment& mic,
                                 const std::vector<MergedSegment>& overlapping,
                                 double dedupeThreshold);

// The tokens of a system segment spoken during the window, assuming an even speaking rate.
std::vector<std::string> windowedTokenSlice(const MergedSegment& systemSegment,
                                            const MergedSegment& window);

} // namespace TranscriptMerger
} // namespace sorvel
