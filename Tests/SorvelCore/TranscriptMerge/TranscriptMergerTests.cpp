/*
 * Checks how microphone and system segments are joined into one ordered transcript and how
 * microphone echoes of the system track are split off. A microphone segment counts as an echo when
 * it overlaps a system segment in time and their words are similar enough, or when several system
 * segments together cover its time and words. System segments are kept in all these cases; only
 * microphone segments can move to bleedFiltered. The final order is by start, then label, then
 * end.
 */
#include "SorvelCore/TranscriptMerge/TranscriptMerger.hpp"

#include <gtest/gtest.h>

using namespace sorvel;
using Segments = std::vector<TranscriptSegment>;

namespace {
// The microphone label comes first, the system label second; me() and them() below repeat these
// strings and must change with them.
const SpeakerLabels labels{"Me", "Participants"};

MergedSegment me(double start, double end, std::string text) {
    return {"Me", start, end, std::move(text)};
}
MergedSegment them(double start, double end, std::string text) {
    return {"Participants", start, end, std::move(text)};
}
} // namespace

TEST(TranscriptMerger, OneSidedInputsComeBackInTimeOrder) {
    // Listed with the later segment first, so the expected order can come only from sorting.
    const Segments system{{5, 6, "later"}, {1, 2, "first"}};
    auto result = TranscriptMerger::mergeWithFiltered({}, system, labels, 0.8);
    EXPECT_EQ(result.kept, (std::vector<MergedSegment>{them(1, 2, "first"), them(5, 6, "later")}));
    EXPECT_TRUE(result.bleedFiltered.empty());

    result = TranscriptMerger::mergeWithFiltered(system, {}, labels, 0.8);
    EXPECT_EQ(result.kept, (std::vector<MergedSegment>{me(1, 2, "first"), me(5, 6, "later")}));
    EXPECT_TRUE(result.bleedFiltered.empty());
}

TEST(TranscriptMerger, EchoDecisions) {
    struct Case {
        const char* name;
        TranscriptSegment mic;
        Segments system;
        bool echo;
    };
    // With 4 of 5 words shared the similarity is 8/10, exactly the threshold, and the comparison
    // is strict. In the ten-word case the best single match is 2·4/(10+4), about 0.57, so only the
    // check across several segments finds the echo. In the half-repeated case 5 of 10 s are
    // covered, enough time, but only 5 of 10 words. Punctuation alone leaves two empty token
    // lists, which count as equal.
    const std::vector<Case> cases{
        {"same words same times",
         {0, 4, "Let's review the budget."},
         {{0, 4, "let's review the budget"}},
         true},
        {"punctuation only on both sides", {1, 2, "..."}, {{1, 2, "?!"}}, true},
        {"0.8 is not above 0.8", {0, 5, "a b c d e"}, {{0, 5, "a b c d f"}}, false},
        {"touching ends", {0, 2, "same words here"}, {{2, 4, "same words here"}}, false},
        {"zero length overlaps nothing",
         {3, 3, "same words here"},
         {{0, 6, "same words here"}},
         false},
        {"different words",
         {0, 4, "I think we should wait"},
         {{0, 4, "the budget is approved today"}},
         false},
        {"ten words over three system segments",
         {0, 10, "one two three four five six seven eight nine ten"},
         {{0, 3, "one two three"}, {3, 7, "four five six seven"}, {7, 10, "eight nine ten"}},
         true},
        {"three tokens never cross-granularity",
         {0, 10, "one two three"},
         {{0, 3, "one"}, {3, 7, "two"}, {7, 10, "three"}},
         false},
        {"only half the words repeated",
         {0, 10, "one two three four five six seven eight nine ten"},
         {{0, 4, "one two three four"}, {9, 10, "ten"}},
         false},
        {"NFD system copy of an NFC mic segment",
         {0, 3, "Caf\u00e9 na\u00efve"},
         {{0, 3, "Cafe\u0301 nai\u0308ve"}},
         true},
    };
    for (const auto& c : cases) {
        const auto result = TranscriptMerger::mergeWithFiltered({c.mic}, c.system, labels, 0.8);
        EXPECT_EQ(result.bleedFiltered.size(), c.echo ? 1u : 0u) << c.name;
        // The system segments all stay, so the kept count differs by one, the microphone segment,
        // depending on the decision.
        EXPECT_EQ(result.kept.size(), c.system.size() + (c.echo ? 0u : 1u)) << c.name;
        if (c.echo) {
            EXPECT_EQ(result.bleedFiltered.front(), me(c.mic.start, c.mic.end, c.mic.text))
                << c.name;
        }
    }
}

TEST(TranscriptMerger, CrossGranularityNumbersAtTheirBoundaries) {
    const auto mic = me(0, 10, "one two three four five six seven eight nine ten");
    const std::vector<MergedSegment> system{them(0, 3, "one two three"),
                                            them(3, 7, "four five six seven"),
                                            them(7, 10, "eight nine ten")};
    EXPECT_TRUE(TranscriptMerger::isCrossGranularityDuplicate(mic, system, 0.8));
    // All ten words are covered, a coverage of 1.0, which is still not above a threshold of 1.0.
    EXPECT_FALSE(TranscriptMerger::isCrossGranularityDuplicate(mic, system, 1.0));
    // Exactly half the microphone time covered still passes the overlap test.
    const auto half = me(0, 6, "one two three four");
    EXPECT_TRUE(TranscriptMerger::isCrossGranularityDuplicate(
        half, {them(0, 3, "one two three four")}, 0.8));
    // The slice assumes an even rate: the middle second of a 0–4 s, 8-token segment.
    EXPECT_EQ(TranscriptMerger::windowedTokenSlice(them(0, 4, "a b c d e f g h"), me(1, 2, "")),
              (std::vector<std::string>{"c", "d"}));
    // At one token per second, 1.1–1.2 s lies inside the second token. The slice rounds outward,
    // so a token touched in part is included whole.
    EXPECT_EQ(TranscriptMerger::windowedTokenSlice(them(0, 4, "a b c d"), me(1.1, 1.2, "")),
              (std::vector<std::string>{"b"}));
    // A segment of zero length has no token rate, so the slice is empty instead of a division by
    // zero.
    EXPECT_TRUE(TranscriptMerger::windowedTokenSlice(them(0, 0, "a"), me(0, 1, "")).empty());
}

TEST(TranscriptMerger, OrderOfKeptAndFilteredSegments) {
    // Equal starts: "Me" before "Participants"; equal start and label: shorter first.
    const Segments mic{{2, 5, "mine long"}, {2, 3, "mine short"}, {0, 1, "zz"}};
    const Segments system{{2, 4, "theirs"}, {0, 1, "aa"}};
    // "zz" comes before "aa" at equal times, which shows that the label decides ahead of the text.
    const auto kept = TranscriptMerger::merge(mic, system, labels, 0.8);
    EXPECT_EQ(kept,
              (std::vector<MergedSegment>{me(0, 1, "zz"), them(0, 1, "aa"), me(2, 3, "mine short"),
                                          me(2, 5, "mine long"), them(2, 4, "theirs")}));

    // Labels order by code point: a capital sorts before a small letter.
    const auto upper = TranscriptMerger::merge({{0, 1, "x"}}, {{0, 1, "y"}}, {"me", "Them"}, 0.8);
    EXPECT_EQ(upper.front().speaker, "Them");

    // Full ties keep the microphone segment first.
    const auto tie = TranscriptMerger::merge({{0, 1, "x"}}, {{0, 1, "y"}}, {"Same", "Same"}, 0.8);
    EXPECT_EQ(tie.front().text, "x");

    // Echoes with equal times are ordered by text.
    const auto echoes = TranscriptMerger::mergeWithFiltered({{0, 2, "b b"}, {0, 2, "a a"}},
                                                            {{0, 2, "a a b b"}}, labels, 0.5)
                            .bleedFiltered;
    EXPECT_EQ(echoes, (std::vector<MergedSegment>{me(0, 2, "a a"), me(0, 2, "b b")}));
}
