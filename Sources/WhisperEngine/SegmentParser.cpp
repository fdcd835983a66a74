/*
 * Splits the tokens decoded from one audio window into timed segments and decides where the next
 * window starts. Token ranges are first cut at the timestamp tokens, then a full window may have
 * its tail clipped, which replaces the seek position, and only then are ranges with text turned
 * into segments. Ranges and seek stay relative to the window until the results are built, where
 * the window's start is added.
 */
#include "WhisperEngine/SegmentParser.hpp"

#include "WhisperEngine/LogMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>

namespace sorvel::whisper {

namespace {
constexpr int framesPerTimestamp = 2; // 20 ms timestamps over 10 ms mel frames
constexpr double framesPerSecond = 100.0;
} // namespace

std::vector<SegmentParser::Span> SegmentParser::referenceSpans(const WindowDecoding& decoding,
                                                               int windowFrames,
                                                               int& seekFrames) const {
    const SpecialTokens& special = tokenizer_.specialTokens();
    const auto& tokens = decoding.tokens;
    // Timestamp tokens are consecutive ids, so the distance from the first one is the time:
    // timestampBegin + 50 is 100 frames, or 1 s.
    const auto isTimestamp = [&](std::size_t i) { return special.isTimestamp(tokens[i]); };
    const auto frameOf = [&](std::size_t i) {
        return (tokens[i] - special.timestampBegin) * framesPerTimestamp;
    };
    const std::size_t count = tokens.size();
    std::vector<Span> spans;
    // Reference transcribe(): slice at every pair of consecutive timestamps.
    std::vector<std::size_t> cuts;
    // A cut is the index of the pair's second timestamp: the first closes one segment, the second
    // opens the next. For T0 a T100 T100 b T200, where Tn is timestampBegin + n, the cut is 3.
    for (std::size_t i = 1; i < count; ++i)
        if (isTimestamp(i - 1) && isTimestamp(i))
            cuts.push_back(i);
    const bool singleTimestampEnding =
        count >= 2 && !isTimestamp(count - 2) && isTimestamp(count - 1);
    if (!cuts.empty()) {
        // A lone closing timestamp ends the last segment too. In the example above the cuts become
        // 3 and 6, giving frames 0..200 and 200..400, and the seek is the whole window. Without
        // T200, b is left out and the seek is 200.
        if (singleTimestampEnding)
            cuts.push_back(count);
        std::size_t begin = 0;
        for (const std::size_t end : cuts) {
            spans.push_back({begin, end, frameOf(begin), frameOf(end - 1)});
            begin = end;
        }
        // Text after the last closed segment is decoded again from its end.
        seekFrames = singleTimestampEnding ? windowFrames : frameOf(begin - 1);
        return spans;
    }
    // No closed pair: one segment from its opening timestamp (the reference takes the window
    // start) up to a later timestamp, else to the window's end.
    const int startFrame = count > 0 && isTimestamp(0) ? frameOf(0) : 0;
    int endFrame = windowFrames;
    // Runs from the last token down to index 1, leaving out the opening one. Only the last
    // timestamp counts: if it is not after the start, the window's end stands.
    for (std::size_t i = count; i-- > 1;)
        if (isTimestamp(i)) {
            if (frameOf(i) > startFrame)
                endFrame = frameOf(i);
            break;
        }
    // The maximum keeps the end from falling before the start. No tokens means no span, yet the
    // seek still passes the window.
    if (count > 0)
        spans.push_back({0, count, startFrame, std::max(startFrame, endFrame)});
    seekFrames = windowFrames;
    return spans;
}

DecodedSegment SegmentParser::segment(const WindowDecoding& decoding, const Span& span,
                                      int windowStartFrame) const {
    DecodedSegment segment;
    // A window starting at frame 3000 with a span starting at 200 gives 32.0 s.
    segment.startSeconds = (windowStartFrame + span.startFrame) / framesPerSecond;
    segment.endSeconds = (windowStartFrame + span.endFrame) / framesPerSecond;
    segment.tokens.assign(decoding.tokens.begin() + static_cast<std::ptrdiff_t>(span.begin),
                          decoding.tokens.begin() + static_cast<std::ptrdiff_t>(span.end));
    segment.text = tokenizer_.decode(segment.tokens);
    double sum = 0.0;
    for (std::size_t i = span.begin; i < span.end && i < decoding.logProbability.size(); ++i)
        sum += decoding.logProbability[i];
    // The divisor is the span's full token count, timestamps included.
    segment.averageLogProbability =
        span.end > span.begin ? sum / static_cast<double>(span.end - span.begin) : 0.0;
    return segment;
}

SegmentParser::Result SegmentParser::parse(const WindowDecoding& decoding, int windowStartFrame,
                                           int windowFrames, double windowClipTimeSeconds) const {
    int seekFrames = windowFrames;
    auto spans = referenceSpans(decoding, windowFrames, seekFrames);
    const int clipFrames = static_cast<int>(std::lround(windowClipTimeSeconds * framesPerSecond));
    if (windowFrames >= windowFrameCount && clipFrames > 0 && clipFrames < windowFrames) {
        // A clip time of 2 s in 3000 frames puts the clip start at 2800. Spans ending at 1200,
        // 2600 and 2900 then keep the first two, and the seek becomes 2600.
        const int clipStart = windowFrames - clipFrames;
        std::size_t keep = 0;
        while (keep < spans.size() && spans[keep].endFrame <= clipStart)
            ++keep;
        // Only the end time is moved; the span keeps its tokens, so its text stays whole.
        if (keep == 0 && !spans.empty() && spans[0].startFrame < clipStart) {
            spans[0].endFrame = clipStart;
            keep = 1;
        }
        spans.resize(keep);
        seekFrames =
            spans.empty() || spans.back().endFrame <= 0 ? clipStart : spans.back().endFrame;
    }
    // A seek of 0 arises, for example, when the tokens are just two zero timestamps; without this
    // the caller would be sent back to the same window.
    if (seekFrames <= 0) // never decode the same window twice
        seekFrames = windowFrames;

    Result result;
    result.seekFrames = windowStartFrame + seekFrames;
    const SpecialTokens& special = tokenizer_.specialTokens();
    for (const auto& span : spans) {
        // The seek is already settled, so leaving out a span that has only special tokens does not
        // change it.
        const bool hasText =
            std::any_of(decoding.tokens.begin() + static_cast<std::ptrdiff_t>(span.begin),
                        decoding.tokens.begin() + static_cast<std::ptrdiff_t>(span.end),
                        [&](TokenID token) { return !special.isSpecial(token); });
        if (hasText)
            result.segments.push_back(segment(decoding, span, windowStartFrame));
    }
    return result;
}

} // namespace sorvel::whisper
