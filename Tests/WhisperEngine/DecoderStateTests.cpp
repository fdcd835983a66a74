// How callers drive the engine: the key/value cache across calls, forked and truncated states,
// thread counts, windows of any length, and arguments that do not fit the model.
#include "WhisperFixtures.hpp"

#include "WhisperEngine/WhisperEngine.hpp"
#include "WhisperEngine/WhisperError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace sorvel::whisper {
namespace {

// Most checks here produce the same logits along two call paths and allow a rounding-sized gap, so
// the reference file supplies tokens and a prompt length but no expected logits. decode returns
// rows of vocabulary-many floats; row cuts one out and maximumDifference measures the gap. The
// order is load, encode, startDecoding, then decode, and a decode call appends its tokens to the
// state it is given, so what a state has already seen decides the next logits. The fixture class
// serves the tests on one model, while the DecodingSteps tests build engines for two fixtures and
// chosen thread counts.
double maximumDifference(const std::vector<float>& a, const std::vector<float>& b) {
    EXPECT_EQ(a.size(), b.size());
    double largest = 0.0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, std::abs(static_cast<double>(a[i]) - b[i]));
    return largest;
}

// Logits lie row after row, so index 2 with a vocabulary of 10 copies elements 20 to 29. The index
// must lie below the row count, since nothing here checks it.
std::vector<float> row(const std::vector<float>& logits, std::size_t index, int vocabulary) {
    const auto begin =
        logits.begin() + static_cast<std::ptrdiff_t>(index * static_cast<std::size_t>(vocabulary));
    return {begin, begin + vocabulary};
}

// GoogleTest builds a new object for each test, so a thread count set on engine_ in one test does
// not reach the next.
class DecoderState_ : public ::testing::Test {
protected:
    void SetUp() override {
        fixture_ = test::whisperFixture("multilingual-f32-80");
        // The model has to be loaded before its config is read and before encode runs, which fixes
        // the order of the steps below.
        engine_.load({fixture_.modelFolder, std::nullopt});
        tokens_ = fixture_.reference["tokensA"].get<std::vector<TokenID>>();
        promptLength_ = fixture_.reference["promptLength"].get<std::size_t>();
        vocabulary_ = engine_.model()->config().vocabularySize;
        encoded_ = engine_.encode(fixture_.floats("audio-a.f32"));
    }

    test::WhisperFixture fixture_;
    WhisperEngine engine_{EngineOptions{2}};
    std::vector<TokenID> tokens_;
    // Splits tokens_ in two: the first promptLength_ tokens are the prompt, and the tests decode
    // the rest as the continuation.
    std::size_t promptLength_ = 0;
    int vocabulary_ = 0;
    EncoderOutput encoded_;
};

TEST_F(DecoderState_, OneCallForAllTokensEqualsOneCallPerToken) {
    auto whole = engine_.startDecoding(encoded_);
    const auto all = engine_.decode(whole, tokens_, LogitRows::everyToken);
    EXPECT_EQ(whole.tokenCount(), static_cast<int>(tokens_.size()));

    auto stepwise = engine_.startDecoding(encoded_);
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        // Before this call the state holds i tokens, so the single row returned must equal row i
        // of the whole call. That also shows that later tokens in a long call do not influence
        // earlier rows.
        const auto last = engine_.decode(stepwise, std::span(tokens_).subspan(i, 1));
        EXPECT_LT(maximumDifference(last, row(all, i, vocabulary_)), 1e-4) << i;
    }
    // lastToken gives the final row of everyToken.
    auto again = engine_.startDecoding(encoded_);
    // This needs a new state, because whole already holds the tokens and a second decode would
    // append them behind the first set.
    EXPECT_LT(maximumDifference(engine_.decode(again, tokens_),
                                row(all, tokens_.size() - 1, vocabulary_)),
              1e-4);
}

TEST_F(DecoderState_, ForkedAndTruncatedStatesDecodeIndependently) {
    auto state = engine_.startDecoding(encoded_);
    engine_.decode(state, std::span(tokens_).first(promptLength_));
    auto fork = state; // a search branch
    const std::vector<TokenID> other = {11, 12, 13};
    // The branch decodes first and writes at the positions the original fills next. If the copies
    // shared their cache, these three tokens would disturb the logits computed for the suffix
    // below.
    const auto otherLogits = engine_.decode(fork, other, LogitRows::everyToken);
    const auto suffix = std::span(tokens_).subspan(promptLength_);
    const auto logits = engine_.decode(state, suffix, LogitRows::everyToken);

    auto fresh = engine_.startDecoding(encoded_);
    const auto expected = engine_.decode(fresh, tokens_, LogitRows::everyToken);
    // Drops the prompt's rows, so that row 0 belongs to the first suffix token, as it does in
    // logits.
    const auto expectedSuffix = std::vector<float>(
        expected.begin() +
            static_cast<std::ptrdiff_t>(promptLength_ * static_cast<std::size_t>(vocabulary_)),
        expected.end());
    EXPECT_LT(maximumDifference(logits, expectedSuffix), 1e-4);

    // Rolling the branch back and replaying gives the same logits again.
    fork.truncate(static_cast<int>(promptLength_));
    EXPECT_EQ(fork.tokenCount(), static_cast<int>(promptLength_));
    EXPECT_LT(maximumDifference(engine_.decode(fork, other, LogitRows::everyToken), otherLogits),
              1e-5);
    // Guards the checks above: a decoder that ignored its tokens would pass them all, so different
    // tokens at the same position must give clearly different logits.
    EXPECT_GT(maximumDifference(row(otherLogits, 0, vocabulary_), row(logits, 0, vocabulary_)),
              1e-3);
}

TEST_F(DecoderState_, ResultsDoNotDependOnTheThreadCount) {
    for (const int threads : {1, 3}) {
        engine_.setThreadCount(threads);
        EXPECT_EQ(engine_.threadCount(), threads);
        const auto encoded = engine_.encode(fixture_.floats("audio-a.f32"));
        EXPECT_LT(maximumDifference(encoded.values, encoded_.values), 1e-4) << threads;
        auto state = engine_.startDecoding(encoded);
        auto reference = engine_.startDecoding(encoded_);
        // Both decodes run at the current thread count and differ in the encoder output they read,
        // so this bounds how far encoder rounding may grow in the decoder.
        EXPECT_LT(
            maximumDifference(engine_.decode(state, tokens_), engine_.decode(reference, tokens_)),
            1e-4);
    }
}

// Decoding one token at a time runs each step as one parallel region; how its work is shared
// out between the threads may move a logit only by rounding (the cross-attention products are
// split by rows), where a phase reading stale values would move it by far more. The fp32
// fixture keeps its cross-attention cache in fp32, the f16 one in f16.
TEST(DecodingSteps, GiveTheSameLogitsAtEveryThreadCount) {
    for (const char* name : {"multilingual-f32-80", "largev3-f16-128"}) {
        const auto fixture = test::whisperFixture(name);
        const auto tokens = fixture.reference["tokensA"].get<std::vector<TokenID>>();
        const auto promptLength = fixture.reference["promptLength"].get<std::size_t>();
        WhisperEngine engine{EngineOptions{1}};
        engine.load({fixture.modelFolder, std::nullopt});
        const auto encoded = engine.encode(fixture.floats("audio-a.f32"));
        // Returns one row for the prompt call plus one for each later token, joined in order. The
        // thread count is set before the state is created and stays in force until the next call
        // of this lambda.
        const auto stepwise = [&](int threads) {
            engine.setThreadCount(threads);
            auto state = engine.startDecoding(encoded);
            auto logits = engine.decode(state, std::span(tokens).first(promptLength));
            for (std::size_t i = promptLength; i < tokens.size(); ++i) {
                const auto row = engine.decode(state, std::span(tokens).subspan(i, 1));
                logits.insert(logits.end(), row.begin(), row.end());
            }
            return logits;
        };
        const auto single = stepwise(1);
        // Makes sure several rows are compared; two empty results would otherwise agree.
        ASSERT_GT(single.size(), 2u * 51864u) << name;
        for (const int threads : {2, 3, 8})
            EXPECT_LT(maximumDifference(stepwise(threads), single), 2e-5)
                << name << ", " << threads << " threads";
    }
}

// A call of many tokens (a long prompt: previous text) runs matrix products over the
// cross-attention cache, a step of one token the step kernels: both read the same cache, which
// in the f16 fixture is held in half precision and head by head, and must give the same logits.
TEST(DecodingSteps, ALongCallGivesTheLogitsOfOneCallPerToken) {
    for (const char* name : {"multilingual-f32-80", "largev3-f16-128"}) {
        const auto fixture = test::whisperFixture(name);
        auto tokens = fixture.reference["tokensA"].get<std::vector<TokenID>>();
        const auto tokensB = fixture.reference["tokensB"].get<std::vector<TokenID>>();
        tokens.insert(tokens.end(), tokensB.begin(), tokensB.end());
        ASSERT_GT(tokens.size(), 16u) << name; // more rows than the step kernels take
        WhisperEngine engine{EngineOptions{3}};
        engine.load({fixture.modelFolder, std::nullopt});
        const int vocabulary = engine.model()->config().vocabularySize;
        const auto encoded = engine.encode(fixture.floats("audio-a.f32"));
        auto whole = engine.startDecoding(encoded);
        const auto all = engine.decode(whole, tokens, LogitRows::everyToken);
        auto stepwise = engine.startDecoding(encoded);
        // The tolerance scales with the largest logit: if that is 20, a difference below 0.002
        // passes.
        double largest = 0.0;
        for (const float logit : all)
            largest = std::max(largest, std::abs(static_cast<double>(logit)));
        for (std::size_t i = 0; i < tokens.size(); ++i)
            EXPECT_LT(maximumDifference(engine.decode(stepwise, std::span(tokens).subspan(i, 1)),
                                        row(all, i, vocabulary)),
                      1e-4 * largest)
                << name << ", token " << i;
    }
}

TEST_F(DecoderState_, WindowsArePaddedOrCutToThirtySeconds) {
    const auto samples = fixture_.floats("audio-b.f32"); // 31 s
    // Also a precondition of first(480000) below, which must not ask for more samples than there
    // are. 480000 is 30 s at 16 kHz.
    ASSERT_GT(samples.size(), 480000u);
    const auto cut = engine_.encode(std::span(samples).first(480000));
    // Exact equality is meant: after the cut both calls work on identical samples, so not even
    // rounding may differ.
    EXPECT_EQ(maximumDifference(engine_.encode(samples).values, cut.values), 0.0);
    const auto silence = engine_.encode({});
    EXPECT_TRUE(std::all_of(silence.values.begin(), silence.values.end(),
                            [](float value) { return std::isfinite(value); }));
    EXPECT_GT(maximumDifference(silence.values, cut.values), 1e-2);
}

TEST_F(DecoderState_, RefusesArgumentsThatDoNotFitTheModel) {
    // An exception of another type is not caught here and fails the test through GoogleTest.
    const auto expectInvalid = [](const auto& call, const char* what) {
        try {
            call();
            ADD_FAILURE() << what << ": accepted";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::invalidInput) << what;
        }
    };
    auto state = engine_.startDecoding(encoded_);
    engine_.decode(state, std::span(tokens_).first(promptLength_));
    const int before = state.tokenCount();
    expectInvalid([&] { engine_.decode(state, std::vector<TokenID>{vocabulary_}); },
                  "id past the vocabulary");
    expectInvalid([&] { engine_.decode(state, std::vector<TokenID>{-1}); }, "negative id");
    expectInvalid([&] { engine_.decode(state, std::vector<TokenID>{}); }, "no tokens");
    const int positions = engine_.model()->config().textPositionCount;
    // This many tokens would fit an empty state, but the prompt already takes some of the
    // positions.
    expectInvalid(
        [&] {
            engine_.decode(state, std::vector<TokenID>(static_cast<std::size_t>(positions), 11));
        },
        "more tokens than positions");
    // The four refused calls must leave the state as it was, or the count of free positions in the
    // next call would be wrong.
    EXPECT_EQ(state.tokenCount(), before);
    // Fills the state exactly to its last position, which is still accepted; the next single token
    // is refused.
    engine_.decode(state, std::vector<TokenID>(static_cast<std::size_t>(positions - before), 11));
    expectInvalid([&] { engine_.decode(state, std::vector<TokenID>{11}); },
                  "one past the last position");

    MelSpectrogram shortWindow;
    shortWindow.melBinCount = 80;
    shortWindow.frameCount = 2999;
    // The values match the stated 80 by 2999 size, so the frame count is the one thing wrong.
    shortWindow.values.assign(80u * 2999u, 0.0f);
    expectInvalid([&] { engine_.encodeMel(shortWindow); }, "2999 frames");
    EncoderOutput narrow = encoded_;
    narrow.width = 32;
    expectInvalid([&] { engine_.startDecoding(narrow); }, "encoder output of another width");
}

} // namespace
} // namespace sorvel::whisper
