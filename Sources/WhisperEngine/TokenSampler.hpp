#pragma once

#include "WhisperEngine/SpecialTokens.hpp"

#include <cstdint>
#include <random>
#include <span>

namespace sorvel::whisper {

// Picks the next token from one filtered logit row: the most likely one at temperature 0,
// otherwise a draw from the topK likeliest tokens with probabilities softmax(logit /
// temperature). A row with no finite logit gives `fallbackToken` (end of text), so a broken
// model ends a window instead of looping.
class TokenSampler {
public:
    TokenSampler(double temperature, int topK, std::uint32_t seed, TokenID fallbackToken);

    TokenID next(std::span<const float> logits);

    // log(sum(exp(logits))) in double; minus infinity when every logit is.
    static double logSumExp(std::span<const float> logits);

private:
    TokenID greedy(std::span<const float> logits) const;

    double temperature_;
    int topK_;
    std::mt19937 random_;
    TokenID fallbackToken_;
};

} // namespace sorvel::whisper
