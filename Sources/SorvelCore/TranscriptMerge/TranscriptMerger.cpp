/*
 * Decides which microphone segments merely repeat what the system track carried, and sorts the
 * others together with all system segments into one list. mergeWithFiltered compares each
 * microphone segment with the system segments that overlap it in time: first one to one by
 * similarity, then, if none matches, against all of them together through
 * isCrossGranularityDuplicate. System segments are never dropped, and every microphone segment
 * ends up in exactly one of the two result lists.
 */
#include "SorvelCore/TranscriptMerge/TranscriptMerger.hpp"

#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/TranscriptMerge/TextSimilarity.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace sorvel::TranscriptMerger {

namespace {

// Fixed constants of the cross-granularity test; only a value below one rejects.
constexpr std::size_t minimumMicTokens = 4;
// Overlapped time as a share of the microphone segment's duration.
constexpr double minimumOverlapShare = 0.5;
// Microphone tokens per system token: 4 against 20 gives 0.2 and passes, 4 against 21 is rejected.
constexpr double minimumTokenRatio = 0.2;
// Share of the windowed system tokens that must appear, in order, in the microphone text.
constexpr double minimumWindowedCoverage = 0.5;

// A segment with its texts prepared once for ordering by NFC code points.
struct Keyed {
    MergedSegment segment;
    std::string speakerKey;
    std::string textKey;
};

Keyed keyed(MergedSegment segment) {
    Keyed k{std::move(segment), {}, {}};
    k.speakerKey = UnicodeText::nfc(k.segment.speaker);
    k.textKey = UnicodeText::nfc(k.segment.text);
    return k;
}

bool byStartEndText(const Keyed& a, const Keyed& b) {
    return std::tie(a.segment.start, a.segment.end, a.textKey) <
           std::tie(b.segment.start, b.segment.end, b.textKey);
}

std::vector<Keyed> labelled(const std::vector<TranscriptSegment>& segments,
                            const std::string& speaker) {
    std::vector<Keyed> out;
    out.reserve(segments.size());
    for (const auto& s : segments)
        out.push_back(keyed({speaker, s.start, s.end, s.text}));
    return out;
}

std::vector<MergedSegment> segmentsOf(const std::vector<Keyed>& list) {
    std::vector<MergedSegment> out;
    out.reserve(list.size());
    for (const auto& k : list)
        out.push_back(k.segment);
    return out;
}

} // namespace

bool timeRangesOverlap(const MergedSegment& a, const MergedSegment& b) {
    // A segment of zero length overlaps nothing, because the later start can then never lie below
    // the earlier end.
    return std::max(a.start, b.start) < std::min(a.end, b.end);
}

std::vector<std::string> windowedTokenSlice(const MergedSegment& s, const MergedSegment& window) {
    const auto tokens = TextSimilarity::normalizedTokens(s.text);
    const auto n = static_cast<double>(tokens.size());
    const double length = s.end - s.start;
    if (tokens.empty() || !(length > 0))
        return {};
    const double lo = std::max(s.start, window.start);
    const double hi = std::min(s.end, window.end);
    if (!(lo < hi))
        return {};
    // Rounding outwards keeps tokens that lie only partly inside the window: 10 tokens over 0 to
    // 10 s with a window of 2.5 to 5.2 s give floor 2 and ceil 6, so indexes 2 to 5. The clamps to
    // 0 and n keep the iterators in range.
    const double first = std::max(0.0, std::floor((lo - s.start) * n / length));
    const double limit = std::min(n, std::ceil((hi - s.start) * n / length));
    if (!(first < limit))
        return {};
    return {tokens.begin() + static_cast<std::ptrdiff_t>(first),
            tokens.begin() + static_cast<std::ptrdiff_t>(limit)};
}

bool isCrossGranularityDuplicate(const MergedSegment& mic,
                                 const std::vector<MergedSegment>& overlapping,
                                 double dedupeThreshold) {
    const auto micTokens = TextSimilarity::normalizedTokens(mic.text);
    // A reply of a few words is easily found inside a long system text by chance, so it is left to
    // the one-to-one test.
    if (micTokens.size() < minimumMicTokens)
        return false;
    const double duration = mic.end - mic.start;
    if (!(duration > 0))
        return false;
    double overlap = 0;
    std::string joined;
    // Texts are joined in the given order, because the coverage measure at the end depends on word
    // order. For a microphone segment of 10 to 14 s, system segments of 9 to 11 s and 13 to 15 s
    // add 1 s each, a share of 2 / 4 = 0.5, which still passes.
    for (const auto& s : overlapping) {
        overlap += std::max(0.0, std::min(s.end, mic.end) - std::max(s.start, mic.start));
        if (&s != &overlapping.front())
            joined += ' ';
        joined += s.text;
    }
    if (overlap / duration < minimumOverlapShare)
        return false;
    const auto systemTokens = TextSimilarity::normalizedTokens(joined);
    if (systemTokens.empty() ||
        static_cast<double>(micTokens.size()) / static_cast<double>(systemTokens.size()) <
            minimumTokenRatio)
        return false;
    // This looks the other way round: at least half of what the system track said during the
    // microphone segment must turn up in it. Without this, a sentence whose words merely occur in
    // order somewhere in a long system text could pass the final test.
    std::vector<std::string> windowed;
    for (const auto& s : overlapping) {
        auto slice = windowedTokenSlice(s, mic);
        windowed.insert(windowed.end(), slice.begin(), slice.end());
    }
    if (windowed.empty() ||
        TextSimilarity::tokenCoverage(windowed, micTokens) < minimumWindowedCoverage)
        return false;
    return TextSimilarity::containmentCoverage(mic.text, joined) > dedupeThreshold;
}

MergeResult mergeWithFiltered(const std::vector<TranscriptSegment>& mic,
                              const std::vector<TranscriptSegment>& system,
                              const SpeakerLabels& labels, double dedupeThreshold) {
    const auto micSegments = labelled(mic, labels.me);
    const auto systemSegments = labelled(system, labels.participants);

    std::vector<Keyed> kept;
    std::vector<Keyed> echoes;
    for (const auto& m : micSegments) {
        std::vector<Keyed> overlapping;
        for (const auto& s : systemSegments)
            if (timeRangesOverlap(m.segment, s.segment))
                overlapping.push_back(s);
        bool echo = false;
        if (!overlapping.empty()) {
            // The one-to-one loop gives the same answer in any order, but the joined text of the
            // second test needs this one.
            std::stable_sort(overlapping.begin(), overlapping.end(), byStartEndText);
            for (const auto& s : overlapping)
                if (TextSimilarity::similarity(m.segment.text, s.segment.text) > dedupeThreshold) {
                    echo = true;
                    break;
                }
            echo = echo ||
                   isCrossGranularityDuplicate(m.segment, segmentsOf(overlapping), dedupeThreshold);
        }
        (echo ? echoes : kept).push_back(m);
    }
    // System segments go in after the microphone ones; the stable sort relies on that to put the
    // microphone first on full ties.
    kept.insert(kept.end(), systemSegments.begin(), systemSegments.end());
    std::stable_sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.segment.start, a.speakerKey, a.segment.end) <
               std::tie(b.segment.start, b.speakerKey, b.segment.end);
    });
    std::stable_sort(echoes.begin(), echoes.end(), byStartEndText);
    return {segmentsOf(kept), segmentsOf(echoes)};
}

std::vector<MergedSegment> merge(const std::vector<TranscriptSegment>& mic,
                                 const std::vector<TranscriptSegment>& system,
                                 const SpeakerLabels& labels, double dedupeThreshold) {
    return mergeWithFiltered(mic, system, labels, dedupeThreshold).kept;
}

} // namespace sorvel::TranscriptMerger
