#pragma once

#include "WhisperEngine/DecodingOptions.hpp"
#include "WhisperEngine/LongFormResult.hpp"
#include "WhisperEngine/WhisperEngine.hpp"

#include <functional>
#include <span>
#include <stop_token>

namespace sorvel::whisper {

// Transcribes audio of any length window after window, as the reference's transcribe() does:
// a log-mel window of up to 30 s from the current seek position, the language detected once
// from the first window when none is given, decoding with temperature fallback, windows that
// are probably silence skipped, segments parsed and the seek moved on (SegmentParser, which
// also applies the window clip).
//
// Memory stays independent of the length beyond the caller's samples: each window copies its
// own 30 s of samples. Samples that are not finite are read as silence. Blocking; uses the
// engine's compute context, so one transcription per engine at a time.
class LongFormTranscriber {
public:
    using WindowObserver = std::function<void(const WindowSummary&)>;

    explicit LongFormTranscriber(WhisperEngine& engine) : engine_(engine) {}

    // 16 kHz mono samples in [-1, 1]. The stop token is checked before every window and every
    // decoding attempt; a stop ends the call with TranscriptionCancelled. `onWindow` (optional)
    // sees each window's summary once it is done. Throws WhisperError for a model that is not
    // loaded or a language the model does not know.
    LongFormResult transcribe(std::span<const float> samples, const DecodingOptions& options,
                              std::stop_token stop = {}, const WindowObserver& onWindow = {});

private:
    std::vector<float> windowSamples(std::span<const float> samples, int startFrame,
                                     int frameCount) const;

    WhisperEngine& engine_;
};

} // namespace sorvel::whisper
