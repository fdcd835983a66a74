// Token ids back to text (characters split across tokens included) and Whisper's control-token
// layout for every published vocabulary size.
#include "WhisperFixtures.hpp"

#include "WhisperEngine/Tokenizer.hpp"

#include <gtest/gtest.h>

namespace sorvel::whisper {
namespace {

// Runs over every fixture model, since the vocabulary size decides where the control tokens sit
// and the same text can have other ids.
TEST(Tokenizer, DecodesLikeTheReferenceIncludingCharactersSplitAcrossTokens) {
    // Cases written by the generator with its own byte decoder and Python's UTF-8 "replace".
    for (const auto& name : test::whisperFixtureNames()) {
        const auto fixture = test::whisperFixture(name);
        // Taken from the fixture, not from tokenizer.json, because the size selects the
        // control-token layout.
        const int vocabulary = fixture.reference["vocabularySize"].get<int>();
        const auto tokenizer =
            Tokenizer::fromFile(fixture.modelFolder / "tokenizer.json", vocabulary);
        for (const auto& testCase : fixture.reference["decodeCases"]) {
            const auto tokens = testCase["tokens"].get<std::vector<TokenID>>();
            SCOPED_TRACE(name + " " + testCase["tokens"].dump());
            // By default decode() leaves control tokens out of the text; the call after this one
            // asks for them to be written out.
            EXPECT_EQ(tokenizer.decode(tokens), testCase["text"].get<std::string>());
            EXPECT_EQ(tokenizer.decode(tokens, SpecialTokenText::include),
                      testCase["textWithSpecial"].get<std::string>());
        }
        // Whole-character and partial-character tokens, and derived timestamp text.
        const auto hello = tokenizer.findToken(" hello");
        // Fatal, because the optional is dereferenced on the next line.
        ASSERT_TRUE(hello.has_value());
        EXPECT_EQ(tokenizer.tokenBytes(*hello), " hello");
        // E2 82 is the start of a three-byte character such as the euro sign, E2 82 AC.
        // tokenBytes() must return it raw: replacing it here would make it impossible to join with
        // the token that carries the last byte.
        EXPECT_EQ(tokenizer.tokenBytes(*tokenizer.findToken("\xe2\x82")), "\xe2\x82");
        EXPECT_EQ(tokenizer.findToken("<|startoftranscript|>"),
                  tokenizer.specialTokens().startOfTranscript);
        // Timestamp texts map to ids in steps of 0.02 s, so 1.00 is 50 steps after the first and
        // 30.00 is 1500 steps.
        EXPECT_EQ(tokenizer.findToken("<|1.00|>"), tokenizer.specialTokens().timestampBegin + 50);
        EXPECT_EQ(tokenizer.tokenBytes(tokenizer.specialTokens().timestampBegin + 1500),
                  "<|30.00|>");
        EXPECT_FALSE(tokenizer.findToken("no such token").has_value());
        // Ids run from 0 to vocabulary - 1, so this is the first one out of range. It yields empty
        // text instead of an error.
        EXPECT_EQ(tokenizer.tokenBytes(vocabulary), "");
    }
}

// A sequence that starts validly and is then cut or interrupted becomes one mark. Once a byte
// cannot continue the sequence, it is examined afresh as a possible start, so E2 82 gives one mark
// but C0 AF gives two, because C0 can never begin a character.
TEST(Tokenizer, ReplacesEveryInvalidUTF8SubpartWithOneReplacementCharacter) {
    // U+FFFD, the replacement character, in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    // ED may be followed only by 80 to 9F, and F4 only by 80 to 8F. The surrogate and the value
    // above U+10FFFF therefore fail at their second byte, and each of their bytes gets its own
    // mark: three and four.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x8E\x89", "\xF0\x9F\x8E\x89"},
        {"\xC3", r},                         // cut after the lead byte
        {"\xE2\x82", r},                     // cut inside a three-byte character
        {"\xE2\x82x", r + "x"},              // interrupted
        {"\xC0\xAF", r + r},                 // overlong
        {"\xED\xA0\x80", r + r + r},         // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"\xFF\xA9 the", r + r + " the"},    // stray bytes
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(sanitizedUTF8(bytes), text) << bytes;
}

TEST(SpecialTokens, FollowWhispersLayoutForEachPublishedVocabulary) {
    // The ids after the languages shift with the language count. With 99 languages from 50259,
    // translate is 50358; the hundredth language moves it and everything after it up by one. The
    // English-only vocabulary starts one id lower throughout.
    struct Layout {
        int vocabulary;
        TokenID endOfText, startOfTranscript, firstLanguage, translate, transcribe,
            startOfLanguageModel, startOfPrevious, noSpeech, noTimestamps, timestampBegin;
        std::size_t languageCount;
        const char* noSpeechText;
        bool multilingual;
    };
    const std::vector<Layout> layouts = {
        {51864, 50256, 50257, 50258, 50357, 50358, 50359, 50360, 50361, 50362, 50363, 99,
         "<|nocaptions|>", false},
        {51865, 50257, 50258, 50259, 50358, 50359, 50360, 50361, 50362, 50363, 50364, 99,
         "<|nocaptions|>", true},
        {51866, 50257, 50258, 50259, 50359, 50360, 50361, 50362, 50363, 50364, 50365, 100,
         "<|nospeech|>", true},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.vocabulary);
        const auto tokens = SpecialTokens::forVocabularySize(layout.vocabulary);
        // Fatal, so that an unknown size does not lead to dereferencing an empty optional below.
        ASSERT_TRUE(tokens.has_value());
        EXPECT_EQ(tokens->endOfText, layout.endOfText);
        EXPECT_EQ(tokens->startOfTranscript, layout.startOfTranscript);
        EXPECT_EQ(tokens->languageToken("en"), layout.firstLanguage);
        // Together with the check of the last id, this shows that the language block ends where
        // expected: 50259 + 99 - 1 = 50357, directly before translate.
        EXPECT_EQ(tokens->languages.size(), layout.languageCount);
        EXPECT_EQ(tokens->languages.back().second,
                  layout.firstLanguage + static_cast<TokenID>(layout.languageCount) - 1);
        EXPECT_EQ(tokens->translate, layout.translate);
        EXPECT_EQ(tokens->transcribe, layout.transcribe);
        EXPECT_EQ(tokens->startOfLanguageModel, layout.startOfLanguageModel);
        EXPECT_EQ(tokens->startOfPrevious, layout.startOfPrevious);
        EXPECT_EQ(tokens->noSpeech, layout.noSpeech);
        EXPECT_EQ(tokens->noSpeechText, layout.noSpeechText);
        EXPECT_EQ(tokens->noTimestamps, layout.noTimestamps);
        EXPECT_EQ(tokens->timestampBegin, layout.timestampBegin);
        // Timestamps fill the vocabulary to its end. For 51865 that is 51865 - 50364 = 1501 of
        // them, 0.00 to 30.00 with both ends included.
        EXPECT_EQ(tokens->timestampBegin + tokens->timestampCount, layout.vocabulary);
        EXPECT_EQ(tokens->isMultilingual, layout.multilingual);
        // 150 steps of 0.02 s.
        EXPECT_DOUBLE_EQ(tokens->timestampSeconds(layout.timestampBegin + 150), 3.0);
        EXPECT_EQ(tokens->languageCode(layout.firstLanguage + 2), "de");
    }
    // "yue" is the hundredth language, 50259 + 99 = 50358. In the 51865 layout that same id is
    // translate, so looking the language up there must give nothing instead of a wrong token.
    EXPECT_EQ(SpecialTokens::forVocabularySize(51866)->languageToken("yue"), 50358);
    EXPECT_FALSE(SpecialTokens::forVocabularySize(51865)->languageToken("yue").has_value());
    // A size without a known layout gives an empty result, not a guess at the nearest one.
    EXPECT_FALSE(SpecialTokens::forVocabularySize(50000).has_value());
}

} // namespace
} // namespace sorvel::whisper
