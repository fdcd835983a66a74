/*
 * Checks the word comparison used on transcripts and the time shift between two tracks. Texts are
 * first split into normalized tokens; similarity then compares them as sets, while coverage asks
 * how much of the first text appears in the second in the same order. Coverage is therefore not
 * symmetric, and swapping its arguments changes the result.
 */
#include "SorvelCore/TranscriptMerge/TextSimilarity.hpp"
#include "SorvelCore/TranscriptMerge/TrackTimeOffsets.hpp"

#include <gtest/gtest.h>

using namespace sorvel;
using Tokens = std::vector<std::string>;

TEST(TextSimilarity, TokenizingLowercasesSplitsOnPunctuationSymbolsAndWhiteSpace) {
    const std::vector<std::pair<std::string, Tokens>> cases{
        {"", {}},
        {" \t\n ", {}},
        {"?!… — «»", {}},
        {"Hello, World!", {"hello", "world"}},
        {"one\ntwo", {"one", "two"}},
        {"don't", {"don", "t"}},
        {"e-mail", {"e", "mail"}},
        {"3.5 $40 100%", {"3", "5", "40", "100"}},
        {"ÉCOLE Straße", {"école", "straße"}},
        {"İstanbul", {"i\u0307stanbul"}},       // full mapping, no Turkish locale
        {"naïve\u00a0café", {"naïve", "café"}}, // no-break space is White_Space
        {"会议 开始了", {"会议", "开始了"}},
        {"ship it 🚀 now", {"ship", "it", "now"}}, // emoji are symbols
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(TextSimilarity::normalizedTokens(text), expected) << text;
}

TEST(TextSimilarity, CanonicallyEquivalentTextsCompareEqual) {
    // The two strings differ in their bytes, a single code point against a letter plus combining
    // mark, so they match only if tokenizing normalizes them.
    const std::string composed = "Caf\u00e9 na\u00efve";
    const std::string decomposed = "Cafe\u0301 nai\u0308ve";
    EXPECT_EQ(TextSimilarity::normalizedTokens(composed),
              TextSimilarity::normalizedTokens(decomposed));
    EXPECT_EQ(TextSimilarity::similarity(composed, decomposed), 1.0);
    EXPECT_EQ(TextSimilarity::containmentCoverage(decomposed, composed), 1.0);
}

TEST(TextSimilarity, DiceOnSetsAndCoverageInOrder) {
    EXPECT_EQ(TextSimilarity::similarity("", ""), 1.0);
    EXPECT_EQ(TextSimilarity::similarity("", "hello"), 0.0);
    EXPECT_EQ(TextSimilarity::similarity("the cat", "the the cat"), 1.0);
    // Dice is twice the shared tokens over both set sizes: 2·1/(2+2) = 0.5, and below 2·4/(5+5) =
    // 0.8.
    EXPECT_EQ(TextSimilarity::similarity("a b", "a c"), 0.5);
    EXPECT_DOUBLE_EQ(TextSimilarity::similarity("a b c d e", "a b c d f"), 0.8);

    // a, b and d are found in order, 3 of 4 tokens. Repeats count here, unlike in similarity: "a
    // a" against one "a" gives 1/2.
    EXPECT_EQ(TextSimilarity::containmentCoverage("a b c d", "x a y b z d"), 0.75);
    EXPECT_EQ(TextSimilarity::containmentCoverage("a a", "a"), 0.5);
    EXPECT_EQ(TextSimilarity::containmentCoverage("", "a"), 0.0);
    EXPECT_EQ(TextSimilarity::containmentCoverage("a", "!!"), 0.0);
    // Order matters for coverage, not for similarity.
    EXPECT_EQ(TextSimilarity::containmentCoverage("a b c", "c b a"), 1.0 / 3.0);
    EXPECT_EQ(TextSimilarity::tokenCoverage({"a", "b"}, {"b", "a", "b"}), 1.0);
    EXPECT_EQ(TextSimilarity::tokenCoverage({}, {"a"}), 0.0);
    // The longest common run in order is b, c, b.
    EXPECT_EQ(TextSimilarity::longestCommonSubsequenceLength({"a", "b", "c", "b"},
                                                             {"b", "d", "c", "a", "b"}),
              3u);
}

TEST(TrackTimeOffsets, LaterTrackIsShiftedByTheDifference) {
    // The expected shift is written as 100.3 - 100.0 because that difference is not exactly 0.3 in
    // doubles. If either time is missing, neither track is shifted.
    const std::vector<std::tuple<std::optional<double>, std::optional<double>, TrackTimeOffsets>>
        cases{
            {100.0, 100.25, {0, 0.25}},    {100.3, 100.0, {100.3 - 100.0, 0}},
            {std::nullopt, 100.0, {0, 0}}, {100.0, std::nullopt, {0, 0}},
            {100.0, 100.0, {0, 0}},
        };
    for (const auto& [mic, system, expected] : cases)
        EXPECT_EQ(TrackTimeOffsets::fromFirstBufferTimes(mic, system), expected);
    EXPECT_EQ(TrackTimeOffsets::zero(), (TrackTimeOffsets{0, 0}));
}
