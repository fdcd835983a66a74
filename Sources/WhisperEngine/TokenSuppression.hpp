#pragma once

#include "WhisperEngine/Tokenizer.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace sorvel::whisper {

// Tokens a window may never sample: every control token except end of text and the timestamps
// (start of transcript, the languages, the tasks, start of LM and of previous text, no speech),
// plus the caller's list; with suppressBlank also a blank and end of text as the first token.
class TokenSuppression {
public:
    TokenSuppression(const Tokenizer& tokenizer, const std::vector<TokenID>& extraTokens,
                     bool suppressBlank);

    // Sets the suppressed entries of one logit row to minus infinity.
    void apply(std::span<float> logits, std::size_t sampledCount) const;

private:
    std::vector<TokenID> always_;
    std::vector<TokenID> atStart_;
};

} // namespace sorvel::whisper
