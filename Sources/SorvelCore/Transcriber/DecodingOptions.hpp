#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

enum class DecodingTask { transcribe, translate };

// How the speech engine decodes one audio file (a Whisper decoder with temperature fallback).
// The defaults are the values the meeting transcriber uses; a caller changes only what differs
// (the language hint and language detection). Times are seconds, lengths are tokens.
struct DecodingOptions {
    DecodingTask task = DecodingTask::transcribe;
    // Language code such as "en"; none lets the engine detect it when detectLanguage is on.
    std::optional<std::string> language;
    bool detectLanguage = true;
    bool skipSpecialTokens = true;

    // A window whose no-speech probability exceeds this (and whose average log-probability is
    // below logProbabilityThreshold) is skipped as silence; none disables the test.
    std::optional<double> noSpeechThreshold = 0.6;

    // Temperature schedule: start, then start + increment, ... for at most this many fallbacks.
    double temperature = 0.0;
    double temperatureIncrementOnFallback = 0.2;
    int temperatureFallbackCount = 5;
    // Fallback triggers; none disables a trigger.
    std::optional<double> compressionRatioThreshold = 2.4;
    std::optional<double> logProbabilityThreshold = -1.0;
    std::optional<double> firstTokenLogProbabilityThreshold = -1.5;

    int sampleLengthTokens = 224;
    // Candidates kept when sampling at a temperature above 0.
    int topK = 5;

    bool timestamps = true;
    bool wordTimestamps = false;
    // Latest timestamp allowed as the first timestamp of a window; none = no limit.
    std::optional<double> maxInitialTimestampSeconds;
    // Start and end times limiting what is decoded; empty = the whole file.
    std::vector<double> clipTimestampsSeconds;
    // The last stretch of a full 30 s window that is treated as clipped.
    double windowClipTimeSeconds = 1.0;
    // Upper bound on how far one window may advance the seek; none = no bound.
    std::optional<int> maxWindowSeekFrames;

    std::vector<std::int32_t> promptTokens;
    std::vector<std::int32_t> prefixTokens;
    std::vector<std::int32_t> suppressTokens;
    bool suppressBlank = false;

    bool usePrefillPrompt = true;
    bool usePrefillCache = true;

    // No voice-activity chunking: the file is decoded window after window.
    bool voiceActivityChunking = false;
    bool verbose = false;
};

} // namespace sorvel
