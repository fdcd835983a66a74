#pragma once

#include "WhisperEngine/SpecialTokens.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvel::whisper {

enum class DecodingTask { transcribe, translate };

// How long-form transcription decodes: Whisper's decoding with temperature fallback. The
// defaults are the ones the meeting transcriber asks for. Times are seconds, lengths tokens.
struct DecodingOptions {
    DecodingTask task = DecodingTask::transcribe;
    // A language code ("en"); without one the language is detected from the first window when
    // detectLanguage is on, else English is assumed. English-only models always use English.
    std::optional<std::string> language;
    bool detectLanguage = true;

    // A window whose no-speech probability exceeds this (unless its average log-probability
    // beats logProbabilityThreshold) is skipped as silence; none disables the test.
    std::optional<double> noSpeechThreshold = 0.6;

    // Temperatures tried: temperature, then + increment for at most fallbackCount fallbacks.
    double temperature = 0.0;
    double temperatureIncrement = 0.2;
    int fallbackCount = 5;
    // A decoding is retried at the next temperature when any enabled trigger fires.
    std::optional<double> compressionRatioThreshold = 2.4;
    std::optional<double> logProbabilityThreshold = -1.0;
    std::optional<double> firstTokenLogProbabilityThreshold = -1.5;

    // Tokens sampled per window at most (also bounded by the model's text positions).
    int sampleLengthTokens = 224;
    // Candidates sampled from at temperatures above 0.
    int topK = 5;
    // Seed of the sampler, so that a transcription can be repeated exactly.
    std::uint32_t samplingSeed = 0;

    bool timestamps = true;
    // Latest first timestamp of a window; none = no limit.
    std::optional<double> maxInitialTimestampSeconds;
    // The last stretch of a full 30 s window treated as clipped (see SegmentParser).
    double windowClipTimeSeconds = 1.0;

    // Tokens never sampled, besides the control tokens that are always suppressed.
    std::vector<TokenID> suppressTokens;
    // Suppress a blank and end of text as the first sampled token.
    bool suppressBlank = false;
};

} // namespace sorvel::whisper
