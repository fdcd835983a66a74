/*
 * Derives the id of each Whisper control token from the vocabulary size alone. forVocabularySize
 * picks a layout for one of three known sizes, then numbers the tokens consecutively upwards from
 * end-of-text, taking language names from the shared code list. The two lookups scan the resulting
 * pairs in either direction. They work only on a filled SpecialTokens, because a
 * default-constructed one has no languages.
 */
#include "WhisperEngine/SpecialTokens.hpp"

namespace sorvel::whisper {

// The position in this list fixes a language's token id, so reordering or inserting an entry would
// shift the ids of those behind it. The list is built once, on first use, and handed out by
// reference.
const std::vector<std::string>& whisperLanguageCodes() {
    static const std::vector<std::string> codes = {
        "en", "zh", "de", "es",  "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv",
        "it", "id", "hi", "fi",  "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no",
        "th", "ur", "hr", "bg",  "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr",
        "az", "sl", "kn", "et",  "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
        "gl", "mr", "pa", "si",  "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu",
        "am", "yi", "lo", "uz",  "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl",
        "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
    return codes;
}

std::optional<SpecialTokens> SpecialTokens::forVocabularySize(int vocabularySize) {
    // The published layouts: end of text, start of transcript, the languages, then translate,
    // transcribe, start of LM, start of previous, no speech, no timestamps and 1501 timestamps.
    int languageCount = 0;
    TokenID endOfText = 0;
    SpecialTokens tokens;
    switch (vocabularySize) {
    case 51864: // English-only: the GPT-2 vocabulary, one id lower than multilingual
        endOfText = 50256;
        languageCount = 99;
        tokens.noSpeechText = "<|nocaptions|>";
        break;
    case 51865: // multilingual
        endOfText = 50257;
        languageCount = 99;
        tokens.isMultilingual = true;
        tokens.noSpeechText = "<|nocaptions|>";
        break;
    case 51866: // large-v3 and later: one more language
        endOfText = 50257;
        languageCount = 100;
        tokens.isMultilingual = true;
        tokens.noSpeechText = "<|nospeech|>";
        break;
    default:
        return std::nullopt;
    }
    // For 51865 the ids run 50257 end of text, 50258 start of transcript, 50259 to 50357
    // languages, 50358 translate, and so on up to 50363 no timestamps. Timestamps then begin at
    // 50364, and 50364 + 1501 = 51865 closes the vocabulary exactly.
    tokens.endOfText = endOfText;
    tokens.startOfTranscript = endOfText + 1;
    const auto& codes = whisperLanguageCodes();
    for (int i = 0; i < languageCount; ++i)
        tokens.languages.emplace_back(codes[static_cast<std::size_t>(i)],
                                      tokens.startOfTranscript + 1 + i);
    const TokenID afterLanguages = tokens.startOfTranscript + 1 + languageCount;
    tokens.translate = afterLanguages;
    tokens.transcribe = afterLanguages + 1;
    tokens.startOfLanguageModel = afterLanguages + 2;
    tokens.startOfPrevious = afterLanguages + 3;
    tokens.noSpeech = afterLanguages + 4;
    tokens.noTimestamps = afterLanguages + 5;
    tokens.timestampBegin = afterLanguages + 6;
    tokens.timestampCount = 1501;
    return tokens;
}

// The match is exact and case-sensitive, and an unknown code gives nothing. The English-only
// layout fills the language list too, so a hit does not prove that the model is multilingual.
std::optional<TokenID> SpecialTokens::languageToken(std::string_view languageCode) const {
    for (const auto& [code, token] : languages)
        if (code == languageCode)
            return token;
    return std::nullopt;
}

std::optional<std::string> SpecialTokens::languageCode(TokenID token) const {
    for (const auto& [code, id] : languages)
        if (id == token)
            return code;
    return std::nullopt;
}

} // namespace sorvel::whisper
