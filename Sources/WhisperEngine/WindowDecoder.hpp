#pragma once

#include "WhisperEngine/DecodingOptions.hpp"
#include "WhisperEngine/WhisperEngine.hpp"
#include "WhisperEngine/WindowDecoding.hpp"

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace sorvel::whisper {

// Decodes one encoded 30 s window as Whisper does: the start-of-transcript sequence with
// language and task, one prefill of it, then token by token through the key/value cache with
// the suppression and timestamp filters, greedy at temperature 0 and top-k sampling above,
// retried at rising temperatures while a fallback trigger fires.
//
// Uses the engine's compute context: one decoder per engine at a time. Blocking.
class WindowDecoder {
public:
    WindowDecoder(WhisperEngine& engine, const DecodingOptions& options);

    // The language whose token is likeliest right after start of transcript; "en" for an
    // English-only model.
    std::string detectLanguage(const EncoderOutput& encoded);

    // Start of transcript, language and task (multilingual models), and no-timestamps when
    // timestamps are off.
    std::vector<TokenID> prompt(const std::string& language) const;

    // The decoding kept for the window: the first whose triggers stay quiet, else the last one
    // tried. `attemptCount` receives the number of decodings made. A stop request is checked
    // before each attempt and ends the call with TranscriptionCancelled.
    WindowDecoding decode(const EncoderOutput& encoded, const std::string& language,
                          double windowDurationSeconds, std::uint32_t seed, std::stop_token stop,
                          int& attemptCount);

    // Whether the reference would retry this decoding at the next temperature.
    static bool needsFallback(const WindowDecoding& decoding, const DecodingOptions& options);

private:
    WindowDecoding decodeAt(DecoderState state, std::vector<float> logits, double temperature,
                            double windowDurationSeconds, std::uint32_t seed);
    int sampleLimit(int promptLength) const;

    WhisperEngine& engine_;
    DecodingOptions options_;
};

} // namespace sorvel::whisper
