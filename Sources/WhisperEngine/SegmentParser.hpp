#pragma once

#include "WhisperEngine/DecodedSegment.hpp"
#include "WhisperEngine/Tokenizer.hpp"
#include "WhisperEngine/WindowDecoding.hpp"

#include <vector>

namespace sorvel::whisper {

// Turns one window's sampled tokens into segments with times from the start of the audio, and
// says where the next window starts (in mel frames of 10 ms).
//
// Segments follow the reference: text between consecutive timestamp tokens, or (when the
// window holds no closing pair) one segment up to the last timestamp or the window's end.
// Segments without text are left out of the result (they still move the seek).
//
// Window clip: in a full window (3000 frames) with clip time c > 0, let the clip start be
// 30 s - c from the window's start. (1) Every segment that ends after the clip start is dropped
// together with all later ones. (2) If that drops the window's first segment and it starts
// before the clip start, it is kept instead with its end set to the clip start. (3) The next
// window starts at the end of the last kept segment (the last timestamp at or before the clip
// start), or at the clip start when no segment was kept or that end is 0. A full window thus
// never ends a segment inside its last c seconds and always advances by at least one timestamp
// and at most 30 s - c. The last, shorter window of a file is not clipped.
class SegmentParser {
public:
    struct Result {
        std::vector<DecodedSegment> segments;
        int seekFrames = 0; // start of the next window, from the start of the audio
    };

    explicit SegmentParser(const Tokenizer& tokenizer) : tokenizer_(tokenizer) {}

    // windowStartFrame: where the window starts; windowFrames: audio frames it holds (3000 for
    // a full window).
    Result parse(const WindowDecoding& decoding, int windowStartFrame, int windowFrames,
                 double windowClipTimeSeconds) const;

private:
    struct Span {
        std::size_t begin;
        std::size_t end; // token range [begin, end)
        int startFrame;  // window-relative
        int endFrame;    // window-relative
    };

    // The reference's segments and the reference's window-relative seek.
    std::vector<Span> referenceSpans(const WindowDecoding& decoding, int windowFrames,
                                     int& seekFrames) const;
    DecodedSegment segment(const WindowDecoding& decoding, const Span& span,
                           int windowStartFrame) const;

    const Tokenizer& tokenizer_;
};

} // namespace sorvel::whisper
