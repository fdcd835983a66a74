#pragma once

#include "WhisperEngine/SpecialTokens.hpp"

#include <vector>

namespace sorvel::whisper {

// The outcome of decoding one 30 s window at one temperature.
struct WindowDecoding {
    std::vector<TokenID> tokens;       // sampled tokens, end of text left out
    std::vector<float> logProbability; // per sampled token (same length as tokens)
    double sumLogProbability = 0;      // over the sampled tokens and the end of text
    double averageLogProbability = 0;  // sum / (token count + 1), as the reference ranks
    double firstTokenLogProbability = 0;
    double noSpeechProbability = 0;
    double compressionRatio = 0;
    double temperature = 0;
};

} // namespace sorvel::whisper
