// Timestamp tokens into segments and the next window's start, including the window clip, and
// the timestamp rules as a logit filter. Only a tokenizer is needed: no forward passes.
#include "WhisperFixtures.hpp"

#include "WhisperEngine/SegmentParser.hpp"
#include "WhisperEngine/TimestampRules.hpp"
#include "WhisperEngine/WhisperModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

namespace sorvel::whisper {
namespace {

// Built on the first call and kept for the whole run, so the cases share one parse of
// tokenizer.json. The vocabulary size passed here must agree with the 51865 logits that the rule
// tests allocate.
const Tokenizer& testTokenizer() {
    static const Tokenizer tokenizer = Tokenizer::fromFile(
        test::decodingFixture("segments").modelFolder / "tokenizer.json", 51865);
    return tokenizer;
}

// Items of a token sequence: a timestamp in seconds or a word.
using Item = std::variant<double, const char*>;

// Timestamps advance in steps of 0.02 s, so 10.0 becomes timestampBegin + 500. lround matters
// because the division can land just below a whole number, and a plain cast would then pick the
// previous step. A word must be a single vocabulary entry, leading space included, because the
// result of findToken is dereferenced unchecked.
std::vector<TokenID> tokens(const std::vector<Item>& items) {
    const auto& tokenizer = testTokenizer();
    std::vector<TokenID> out;
    for (const auto& item : items) {
        if (std::holds_alternative<double>(item))
            out.push_back(tokenizer.specialTokens().timestampBegin +
                          static_cast<TokenID>(std::lround(std::get<double>(item) / 0.02)));
        else
            out.push_back(*tokenizer.findToken(std::get<const char*>(item)));
    }
    return out;
}

struct ExpectedSegment {
    double start;
    double end;
    std::string text;
};

// Frames are hundredths of a second, so 3000 of them make a full 30 s window. Item times are
// relative to the window, while the expected segments and seekFrames are positions in the whole
// audio.
struct ParseCase {
    const char* name;
    std::vector<Item> items;
    int windowStartFrame;
    int windowFrames;
    // Length of the untrusted end of a full window: 1.0 puts the clip start at 29 s. Shorter
    // windows are not clipped, which is why the 2990-frame case keeps a segment ending at 29.5 s.
    double clipSeconds;
    std::vector<ExpectedSegment> segments;
    // Where the next window starts, counted from the start of the audio. A finished short window
    // gives start plus length: 500 + 1200 = 1700.
    int seekFrames;
};

TEST(SegmentParser, TimestampPairsSegmentsAndTheWindowClip) {
    // In the second case the window starts at 10 s and its clip at window time 29 s. " world" ends
    // at 29.5 s, so it is dropped, and decoding resumes at the end of " hello": 1000 + 10 s × 100
    // = 2000. A first segment has no earlier end to return to, so it is cut at 29 s instead,
    // giving seek 2900.
    const std::vector<ParseCase> cases = {
        {"two closed segments in a short last window",
         {0.0, " hello", 10.0, 10.0, " world", 29.5},
         0,
         2990,
         1.0,
         {{0, 10, " hello"}, {10, 29.5, " world"}},
         2990},
        {"a full window drops the segment ending in its last second and seeks to the end before it",
         {0.0, " hello", 10.0, 10.0, " world", 29.5},
         1000,
         3000,
         1.0,
         {{10, 20, " hello"}},
         2000},
        {"without a clip a full window keeps both and moves on by the whole window",
         {0.0, " hello", 10.0, 10.0, " world", 29.5},
         0,
         3000,
         0.0,
         {{0, 10, " hello"}, {10, 29.5, " world"}},
         3000},
        {"a first segment that ends inside the clip is cut at the clip start",
         {0.0, " hello", 29.6},
         0,
         3000,
         1.0,
         {{0, 29, " hello"}},
         2900},
        {"a segment starting inside the clip is dropped",
         {29.2, " hello", 29.8},
         0,
         3000,
         1.0,
         {},
         2900},
        {"text without a closing timestamp spans the window, cut at the clip start",
         {0.0, " hello", " world"},
         0,
         3000,
         1.0,
         {{0, 29, " hello world"}},
         2900},
        {"text after the last closed segment is decoded again from that segment's end",
         {0.0, " hello", 10.0, 10.0, " world"},
         0,
         2990,
         1.0,
         {{0, 10, " hello"}},
         1000},
        {"one timestamp and no text: nothing, and a full window moves on to the clip start",
         {0.0},
         0,
         3000,
         1.0,
         {},
         2900},
        {"one timestamp and no text in a short window: nothing, and the window is done",
         {0.0},
         500,
         1200,
         1.0,
         {},
         1700},
        {"an unclosed segment ends at its last timestamp",
         {0.0, " the", 4.0},
         0,
         2000,
         1.0,
         {{0, 4, " the"}},
         2000},
    };
    const SegmentParser parser(testTokenizer());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowDecoding decoding;
        decoding.tokens = tokens(c.items);
        // There must be one entry per token. With all of them equal, the average is -0.5 whichever
        // tokens a segment covers, so the check below does not depend on whether timestamps are
        // counted.
        decoding.logProbability.assign(decoding.tokens.size(), -0.5f);
        const auto result =
            parser.parse(decoding, c.windowStartFrame, c.windowFrames, c.clipSeconds);
        EXPECT_EQ(result.seekFrames, c.seekFrames);
        // Fatal, because the loop below indexes both lists by the expected count.
        ASSERT_EQ(result.segments.size(), c.segments.size());
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            EXPECT_NEAR(result.segments[i].startSeconds, c.segments[i].start, 1e-9) << i;
            EXPECT_NEAR(result.segments[i].endSeconds, c.segments[i].end, 1e-9) << i;
            EXPECT_EQ(result.segments[i].text, c.segments[i].text) << i;
            EXPECT_NEAR(result.segments[i].averageLogProbability, -0.5, 1e-6) << i;
        }
    }
}

// Which of a few tokens a rule leaves allowed, for a row of equal logits with " hello" raised.
struct RuleCase {
    const char* name;
    // Tokens already chosen in this window. An empty list means that the next token is the
    // window's first.
    std::vector<Item> sampled;
    // Length of the audio in the window. A timestamp exactly at this length is still allowed; the
    // next step, 10.02 for a 10 s window, is not.
    double windowSeconds;
    // At 50 the text token outweighs all timestamps together, so the pairing rules show on their
    // own. At 0 every logit is equal, and some 1500 timestamps jointly beat any single text token,
    // which forces a timestamp.
    float helloLogit;
    bool textAllowed;
    bool endAllowed;
    std::vector<double> allowedTimestamps;
    std::vector<double> forbiddenTimestamps;
};

TEST(TimestampRules, PairsMonotonicFirstTokenAndEndOfWindow) {
    // The pairing depends on the last tokens: after text and one timestamp a second timestamp must
    // follow, at 1.0 or later for a segment closed at 1.0, and after two timestamps in a row text
    // must follow. A segment may not have zero length, so after 0.0 and a word 0.0 is forbidden
    // and 0.02 is allowed.
    const std::vector<RuleCase> cases = {
        {"the first token is a timestamp", {}, 30.0, 50, false, false, {0.0, 30.0}, {}},
        {"after the opening timestamp comes text", {0.0}, 30.0, 50, true, true, {}, {0.0, 1.0}},
        {"after text a later timestamp may close the segment",
         {0.0, " hello"},
         30.0,
         50,
         true,
         true,
         {0.02, 12.0},
         {0.0}},
        {"a closing timestamp is followed by a timestamp at or after it",
         {0.0, " hello", 1.0},
         30.0,
         50,
         false,
         false,
         {1.0, 2.0},
         {0.98}},
        {"after a pair comes text",
         {0.0, " hello", 1.0, 1.0},
         30.0,
         50,
         true,
         true,
         {},
         {1.0, 5.0}},
        {"no timestamp past the window's audio",
         {0.0, " hello"},
         10.0,
         50,
         true,
         true,
         {10.0},
         {10.02, 30.0}},
        {"timestamps together likelier than any text token win",
         {0.0, " hello"},
         30.0,
         0,
         false,
         false,
         {1.0},
         {}},
    };
    const auto& tokenizer = testTokenizer();
    const SpecialTokens& special = tokenizer.specialTokens();
    const TokenID hello = *tokenizer.findToken(" hello");
    const auto timestamp = [&](double seconds) {
        return static_cast<std::size_t>(special.timestampBegin + std::lround(seconds / 0.02));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for every case, since apply() edits the row in place and a token ruled out once
        // would stay ruled out.
        std::vector<float> logits(51865, 0.0f);
        logits[static_cast<std::size_t>(hello)] = c.helloLogit;
        // No initial-timestamp limit, which is why the first case may open at 30.0.
        const TimestampRules rules(special, std::nullopt, c.windowSeconds);
        rules.apply(logits, tokens(c.sampled));
        // A forbidden token has its logit made infinite, so finiteness is the test. The lambda
        // reads the row by reference and therefore sees it as apply() left it.
        const auto allowed = [&](std::size_t token) { return std::isfinite(logits[token]); };
        EXPECT_EQ(allowed(static_cast<std::size_t>(hello)), c.textAllowed);
        EXPECT_EQ(allowed(static_cast<std::size_t>(special.endOfText)), c.endAllowed);
        // Ruled out in every case, whatever has been sampled.
        EXPECT_FALSE(allowed(static_cast<std::size_t>(special.noTimestamps)));
        for (const double t : c.allowedTimestamps)
            EXPECT_TRUE(allowed(timestamp(t))) << t;
        for (const double t : c.forbiddenTimestamps)
            EXPECT_FALSE(allowed(timestamp(t))) << t;
    }
    // The initial-timestamp limit, when given.
    std::vector<float> logits(51865, 0.0f);
    // The limit applies to the window's first token, hence the empty history. It is inclusive: 1.0
    // passes and the next step, 1.02, does not.
    TimestampRules(special, 1.0, 30.0).apply(logits, {});
    EXPECT_TRUE(std::isfinite(logits[timestamp(1.0)]));
    EXPECT_FALSE(std::isfinite(logits[timestamp(1.02)]));
}

} // namespace
} // namespace sorvel::whisper
