#include "WhisperEngine/TokenSuppression.hpp"

#include <algorithm>
#include <limits>

namespace sorvel::whisper {

TokenSuppression::TokenSuppression(const Tokenizer& tokenizer,
                                   const std::vector<TokenID>& extraTokens, bool suppressBlank) {
    const SpecialTokens& special = tokenizer.specialTokens();
    const int vocabulary = tokenizer.vocabularySize();
    for (const TokenID token : extraTokens)
        if (token >= 0 && token < vocabulary)
            always_.push_back(token);
    // Reference SuppressTokens keeps the tasks, start tokens and no speech out of the text;
    // language tokens are kept out as well, since text never contains them.
    for (TokenID token = special.startOfTranscript; token < special.noTimestamps; ++token)
        always_.push_back(token);
    std::sort(always_.begin(), always_.end());
    always_.erase(std::unique(always_.begin(), always_.end()), always_.end());
    if (suppressBlank) {
        if (const auto blank = tokenizer.findToken(" "))
            atStart_.push_back(*blank);
        atStart_.push_back(special.endOfText);
    }
}

void TokenSuppression::apply(std::span<float> logits, std::size_t sampledCount) const {
    constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
    for (const TokenID token : always_)
        logits[static_cast<std::size_t>(token)] = minusInfinity;
    if (sampledCount == 0)
        for (const TokenID token : atStart_)
            logits[static_cast<std::size_t>(token)] = minusInfinity;
}

} // namespace sorvel::whisper
