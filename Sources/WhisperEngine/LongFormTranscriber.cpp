/*
 * Turns 16 kHz samples into timed segments through a loop over a seek position counted in 10 ms
 * mel frames. Each pass copies the samples from the seek position on, encodes and decodes them,
 * then either drops the window as silence or parses it into segments. The parser's result decides
 * where the next pass starts, so windows can overlap or be shorter than 30 s.
 */
#include "WhisperEngine/LongFormTranscriber.hpp"

#include "WhisperEngine/SegmentParser.hpp"
#include "WhisperEngine/TranscriptionCancelled.hpp"
#include "WhisperEngine/WindowDecoder.hpp"

#include <algorithm>
#include <cmath>

namespace sorvel::whisper {

namespace {
constexpr double framesPerSecond = 100.0;
} // namespace

std::vector<float> LongFormTranscriber::windowSamples(std::span<const float> samples,
                                                      int startFrame, int frameCount) const {
    // Requires startFrame * 160 <= samples.size(), since the unsigned subtraction below would wrap
    // otherwise; the loop condition in transcribe() ensures it.
    const auto begin = static_cast<std::size_t>(startFrame) * hopSampleCount;
    const auto count =
        std::min(static_cast<std::size_t>(frameCount) * hopSampleCount, samples.size() - begin);
    std::vector<float> window(samples.begin() + static_cast<std::ptrdiff_t>(begin),
                              samples.begin() + static_cast<std::ptrdiff_t>(begin + count));
    // Works on the copy, so the caller's samples stay untouched. One NaN would otherwise spread
    // through the sums of the spectrum.
    for (float& sample : window)
        if (!std::isfinite(sample))
            sample = 0.0f;
    return window;
}

LongFormResult LongFormTranscriber::transcribe(std::span<const float> samples,
                                               const DecodingOptions& options, std::stop_token stop,
                                               const WindowObserver& onWindow) {
    engine_.model(); // fails early when nothing is loaded
    WindowDecoder decoder(engine_, options);
    const SegmentParser parser(engine_.tokenizer());
    const bool multilingual = engine_.specialTokens().isMultilingual;
    LongFormResult result;
    // A model that is not multilingual overrides any requested language. With no language given
    // and detection on, the string stays empty, which triggers detection at the first window.
    if (!multilingual)
        result.language = "en";
    else if (options.language)
        result.language = *options.language;
    else if (!options.detectLanguage)
        result.language = "en";

    // Reference transcribe(): the audio holds samples / 160 mel frames.
    const auto contentFrames = static_cast<long long>(samples.size() / hopSampleCount);
    long long seek = 0;
    std::uint32_t windowIndex = 0;
    while (seek < contentFrames) {
        // Throwing discards the segments gathered so far, though the observer has already seen the
        // finished windows.
        if (stop.stop_requested())
            throw TranscriptionCancelled();
        const int frames =
            static_cast<int>(std::min<long long>(windowFrameCount, contentFrames - seek));
        const auto encoded = engine_.encode(windowSamples(samples, static_cast<int>(seek), frames));
        if (result.language.empty())
            result.language = decoder.detectLanguage(encoded);

        WindowSummary summary;
        summary.startSeconds = static_cast<double>(seek) / framesPerSecond;
        summary.durationSeconds = frames / framesPerSecond;
        // The first window uses samplingSeed itself and the third adds 209458, so each window
        // samples from its own seed.
        const auto decoding = decoder.decode(encoded, result.language, summary.durationSeconds,
                                             options.samplingSeed + 104729u * windowIndex++, stop,
                                             summary.attemptCount);
        summary.temperature = decoding.temperature;
        summary.averageLogProbability = decoding.averageLogProbability;
        summary.compressionRatio = decoding.compressionRatio;
        summary.noSpeechProbability = decoding.noSpeechProbability;

        // Reference no-speech test: skip the window unless its text is confident enough.
        bool skip =
            options.noSpeechThreshold && decoding.noSpeechProbability > *options.noSpeechThreshold;
        // Without a log probability threshold, the no-speech probability alone decides.
        if (skip && options.logProbabilityThreshold &&
            decoding.averageLogProbability > *options.logProbabilityThreshold)
            skip = false;
        if (skip) {
            summary.skippedAsSilence = true;
            seek += frames;
        } else {
            auto parsed = parser.parse(decoding, static_cast<int>(seek), frames,
                                       options.windowClipTimeSeconds);
            for (auto& segment : parsed.segments)
                result.segments.push_back(std::move(segment));
            // Advancing at least one frame guarantees that the loop ends: at seek 3000, a parsed
            // position of 3000 becomes 3001.
            seek = std::max<long long>(parsed.seekFrames, seek + 1);
        }
        // Taken after the move: a window starting at 0 that leaves seek at 2800 reports 28.0.
        summary.seekSeconds = static_cast<double>(seek) / framesPerSecond;
        result.windows.push_back(summary);
        if (onWindow)
            onWindow(summary);
    }
    if (result.language.empty())
        result.language = "en"; // no audio to detect from
    return result;
}

} // namespace sorvel::whisper
