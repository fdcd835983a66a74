#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvel::whisper {

using TokenID = std::int32_t;

// The language codes of Whisper's language tokens, in token order. The first 99 belong to every
// multilingual vocabulary; large-v3's vocabulary adds the 100th ("yue").
const std::vector<std::string>& whisperLanguageCodes();

// Whisper's control tokens. Their ids follow from the vocabulary size exactly as the published
// checkpoints place them; the tokenizer is checked against that layout when a model loads.
struct SpecialTokens {
    TokenID endOfText = 0;
    TokenID startOfTranscript = 0;
    TokenID translate = 0;
    TokenID transcribe = 0;
    TokenID startOfLanguageModel = 0;
    TokenID startOfPrevious = 0;
    TokenID noSpeech = 0;
    TokenID noTimestamps = 0;
    TokenID timestampBegin = 0; // "<|0.00|>"; each later id is 0.02 s more
    int timestampCount = 0;     // 1501: 0.00 s to 30.00 s
    bool isMultilingual = false;
    std::string noSpeechText; // "<|nocaptions|>" or, from large-v3 on, "<|nospeech|>"
    std::vector<std::pair<std::string, TokenID>> languages; // code, token id in token order

    // The expected layout for a published vocabulary size (51864 English-only, 51865
    // multilingual, 51866 large-v3); nothing for any other size.
    static std::optional<SpecialTokens> forVocabularySize(int vocabularySize);

    std::optional<TokenID> languageToken(std::string_view languageCode) const;
    std::optional<std::string> languageCode(TokenID token) const;
    bool isTimestamp(TokenID token) const {
        return token >= timestampBegin && token < timestampBegin + timestampCount;
    }
    // The time a timestamp token stands for (0.02 s steps).
    double timestampSeconds(TokenID token) const { return 0.02 * (token - timestampBegin); }
    // Every id from end-of-text on is a control token; text tokens lie below it.
    bool isSpecial(TokenID token) const { return token >= endOfText; }
};

} // namespace sorvel::whisper
