// The engine's front end, encoder and decoder against the independent torch reference written by
// make_whisper_fixtures.py (float64, from the published architecture, with the weights rounded to
// the stored dtype), for every fixture shape, both ways of holding weights and every kernel set.
#include "WhisperFixtures.hpp"

#include "WhisperEngine/VectorKernels.hpp"
#include "WhisperEngine/WhisperEngine.hpp"
#include "WhisperEngine/WhisperError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace sorvel::whisper {
namespace {

using test::WhisperFixture;

struct Difference {
    double maximum = 0.0;
};

Difference compare(const std::vector<float>& actual, const std::vector<float>& expected) {
    EXPECT_EQ(actual.size(), expected.size());
    Difference difference;
    const std::size_t count = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < count; ++i) {
        const double d = std::abs(static_cast<double>(actual[i]) - expected[i]);
        difference.maximum = std::max(difference.maximum, std::isnan(d) ? 1e30 : d);
    }
    return difference;
}

double largestMagnitude(const std::vector<float>& values) {
    double largest = 0.0;
    for (const float value : values)
        largest = std::max(largest, std::abs(static_cast<double>(value)));
    return largest;
}

std::vector<TokenID> tokenList(const nlohmann::json& values) {
    return values.get<std::vector<TokenID>>();
}

class FrontEndNumerics : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        fixture_ = test::whisperFixture(GetParam());
        engine_.load({fixture_.modelFolder, std::nullopt});
    }

    WhisperFixture fixture_;
    WhisperEngine engine_{EngineOptions{2}};
};

struct EngineCase {
    std::string fixture;
    WeightPrecision precision;
    KernelLevel kernels;
};

std::string caseName(const EngineCase& engineCase) {
    std::string name = engineCase.fixture + "_" +
                       (engineCase.precision == WeightPrecision::float32 ? "float32" : "asStored") +
                       "_" + kernelLevelName(engineCase.kernels);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::vector<EngineCase> engineCases() {
    std::vector<EngineCase> cases;
    for (const auto& fixture : test::whisperFixtureNames())
        for (const auto precision : {WeightPrecision::float32, WeightPrecision::asStored})
            for (const auto kernels :
                 {KernelLevel::baseline, KernelLevel::avx2, KernelLevel::avx512})
                cases.push_back({fixture, precision, kernels});
    return cases;
}

class EngineNumerics : public ::testing::TestWithParam<EngineCase> {
protected:
    void SetUp() override {
        if (!vectorKernelsFor(GetParam().kernels))
            GTEST_SKIP() << "this CPU lacks the " << kernelLevelName(GetParam().kernels)
                         << " instructions";
        // Each case runs in a process of its own; the engine's context takes the kernels the
        // environment names when it is made.
        ::setenv("SORVEL_WHISPER_KERNELS", kernelLevelName(GetParam().kernels), 1);
        engine_.emplace(EngineOptions{2});
        ASSERT_EQ(engine_->threadCount(), 2);
        fixture_ = test::whisperFixture(GetParam().fixture);
        engine_->load({fixture_.modelFolder, std::nullopt, GetParam().precision});
        // fp32 holds today's precision; half-precision weights and the f16 cross-attention
        // cache may move results by up to 1e-3 of the largest value.
        tolerance_ = GetParam().precision == WeightPrecision::float32 ? 1e-4 : 1e-3;
    }

    // Our logits for every position of `tokens`: the prompt at once, then one token at a time
    // through the key/value cache, as decoding runs.
    std::vector<float> incrementalLogits(DecoderState& state, const std::vector<TokenID>& tokens,
                                         int promptLength) {
        std::vector<float> logits =
            engine_->decode(state, std::span(tokens).first(static_cast<std::size_t>(promptLength)),
                            LogitRows::everyToken);
        for (std::size_t i = static_cast<std::size_t>(promptLength); i < tokens.size(); ++i) {
            const auto row = engine_->decode(state, std::span(tokens).subspan(i, 1));
            logits.insert(logits.end(), row.begin(), row.end());
        }
        return logits;
    }

    WhisperFixture fixture_;
    std::optional<WhisperEngine> engine_;
    double tolerance_ = 1e-4;
};

TEST_P(FrontEndNumerics, MelWindowsMatchTheReference) {
    // a: 12.3 s padded with silence to 30 s; b: 31 s cut to 30 s.
    for (const char* audio : {"a", "b"}) {
        const auto samples = fixture_.floats(std::string("audio-") + audio + ".f32");
        const auto mel =
            LogMelSpectrogram(fixture_.reference["melBinCount"].get<int>()).computeWindow(samples);
        EXPECT_EQ(mel.frameCount, 3000);
        const auto difference =
            compare(mel.values, fixture_.floats(std::string("mel-") + audio + ".f32"));

        EXPECT_LT(difference.maximum, 1e-4) << audio;
    }
}

TEST_P(FrontEndNumerics, MelOfAnOddLengthClipMatchesTheReference) {
    const auto samples = fixture_.floats("clip.f32");
    const auto mel = engine_.melSpectrogram(samples);
    EXPECT_EQ(mel.frameCount, fixture_.reference["clipFrameCount"].get<int>());
    const auto difference = compare(mel.values, fixture_.floats("mel-clip.f32"));
    EXPECT_LT(difference.maximum, 1e-4);
}

TEST_P(EngineNumerics, EncoderOutputMatchesTheReference) {
    MelSpectrogram mel;
    mel.melBinCount = fixture_.reference["melBinCount"].get<int>();
    mel.frameCount = 3000;
    mel.values = fixture_.floats("mel-a.f32");
    const auto encoded = engine_->encodeMel(mel);
    EXPECT_EQ(encoded.frameCount, 1500);
    const auto expected = fixture_.floats("encoder-a.f32");
    const auto difference = compare(encoded.values, expected);
    EXPECT_LT(difference.maximum, tolerance_ * largestMagnitude(expected));
}

TEST_P(EngineNumerics, DecoderLogitsMatchTheReferenceUnderTeacherForcing) {
    const int vocabulary = fixture_.reference["vocabularySize"].get<int>();
    const int promptLength = fixture_.reference["promptLength"].get<int>();
    for (const char* audio : {"a", "b"}) {
        const auto tokens =
            tokenList(fixture_.reference[std::string("tokens") + (audio[0] == 'a' ? "A" : "B")]);
        const auto encoded =
            engine_->encode(fixture_.floats(std::string("audio-") + audio + ".f32"));
        auto state = engine_->startDecoding(encoded);
        const auto logits = incrementalLogits(state, tokens, promptLength);
        const auto expected = fixture_.floats(std::string("logits-") + audio + ".f32");
        const auto difference = compare(logits, expected);
        EXPECT_LT(difference.maximum, tolerance_ * largestMagnitude(expected)) << audio;
        // Each reference token is our best text token, or within a small margin of it: relative
        // on the fp32 path, below 1e-3 logits on the half-precision one.
        const TokenID endOfText = engine_->specialTokens().endOfText;
        for (std::size_t position = static_cast<std::size_t>(promptLength) - 1;
             position + 1 < tokens.size(); ++position) {
            const float* row = logits.data() + position * static_cast<std::size_t>(vocabulary);
            const float best = *std::max_element(row, row + endOfText);
            const float margin =
                GetParam().precision == WeightPrecision::float32 ? 1e-3f * std::abs(best) : 1e-3f;
            EXPECT_GE(row[tokens[position + 1]], best - margin)
                << audio << " position " << position;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FrontEndNumerics,
                         ::testing::ValuesIn(test::whisperFixtureNames()), [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(Fixtures, EngineNumerics, ::testing::ValuesIn(engineCases()),
                         [](const auto& info) { return caseName(info.param); });

} // namespace
} // namespace sorvel::whisper
