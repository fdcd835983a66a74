// Long-form decoding on crafted checkpoints that emit a chosen token sequence whatever the
// audio: segment times within and across windows, language detection, the no-speech skip, the
// fallback triggers, bad samples and very long input; and greedy decoding on a random
// checkpoint against the torch reference under teacher forcing.
#include "WhisperFixtures.hpp"

#include "WhisperEngine/LongFormTranscriber.hpp"
#include "WhisperEngine/TokenSampler.hpp"
#include "WhisperEngine/TokenSuppression.hpp"
#include "WhisperEngine/TranscriptionCancelled.hpp"
#include "WhisperEngine/WhisperError.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

namespace sorvel::whisper {
namespace {

// One loaded engine per crafted checkpoint for the whole test process.
WhisperEngine& craftedEngine(const std::string& name) {
    // The engines sit behind pointers and stay in the map until the process ends, so a returned
    // reference stays valid while further checkpoints are added.
    static std::map<std::string, std::unique_ptr<WhisperEngine>> engines;
    // Looking up a new name inserts a null pointer, which the check below takes as first use. It
    // must be a reference, so that the new engine is stored in the map.
    auto& engine = engines[name];
    if (!engine) {
        engine = std::make_unique<WhisperEngine>(EngineOptions{2});
        engine->load({test::decodingFixture(name).modelFolder, std::nullopt});
    }
    return *engine;
}

// Gives seconds × 16000 samples of a 440 Hz sine with peak 0.3, so tone(8) holds 128000 samples.
std::vector<float> tone(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * 3.14159265 * 440 * i / 16000.0));
    return samples;
}

// The language hint keeps detection out of tests about other behaviour; the remaining options keep
// their defaults.
DecodingOptions english() {
    DecodingOptions options;
    options.language = "en";
    return options;
}

// Times count from the start of the whole audio, not of the window, and the text keeps its leading
// space.
struct Expected {
    double start;
    double end;
    std::string text;
};

void expectSegments(const LongFormResult& result, const std::vector<Expected>& expected) {
    // Stops before the loop indexes past a shorter result. A failure leaves this helper alone, and
    // the calling test carries on.
    ASSERT_EQ(result.segments.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(result.segments[i].startSeconds, expected[i].start, 1e-6) << i;
        EXPECT_NEAR(result.segments[i].endSeconds, expected[i].end, 1e-6) << i;
        EXPECT_EQ(result.segments[i].text, expected[i].text) << i;
        // Forced tokens are near certain.
        EXPECT_GT(result.segments[i].averageLogProbability, -0.1) << i;
        // A probability is at most 1, so an average of its logarithms cannot be above 0.
        EXPECT_LE(result.segments[i].averageLogProbability, 0.0) << i;
    }
}

TEST(LongFormDecoding, TimestampPairsBecomeSegmentsInOneWindow) {
    LongFormTranscriber transcriber(craftedEngine("segments"));
    // At 29.9 s the window is not full, so no clip applies and "world" survives although it ends
    // at 29.5 s.
    const auto result = transcriber.transcribe(tone(29.9), english());
    expectSegments(result, {{0, 10, " hello"}, {10, 29.5, " world"}});
    ASSERT_EQ(result.windows.size(), 1u);
    EXPECT_EQ(result.windows[0].attemptCount, 1);
    EXPECT_EQ(result.language, "en");
}

TEST(LongFormDecoding, SegmentTimesAcrossTwoWindowsWithTheClip) {
    // Window 1 (full): "world" would end at 29.5 s, inside the clipped last second, so it is
    // dropped and window 2 starts at 10 s, where "hello" ended. Window 2 holds 29.8 s: no clip.
    LongFormTranscriber transcriber(craftedEngine("segments"));
    const auto result = transcriber.transcribe(tone(39.8), english());
    // The checkpoint emits the same window-relative times again, and window 2 adds its start of 10
    // s: 0 to 10 becomes 10 to 20, and 29.5 becomes 39.5.
    expectSegments(result, {{0, 10, " hello"}, {10, 20, " hello"}, {20, 39.5, " world"}});
    ASSERT_EQ(result.windows.size(), 2u);
    // seekSeconds is where the next window begins, so it equals the start of window 2. That leaves
    // 39.8 − 10 = 29.8 s for it.
    EXPECT_DOUBLE_EQ(result.windows[0].seekSeconds, 10.0);
    EXPECT_DOUBLE_EQ(result.windows[1].startSeconds, 10.0);
    EXPECT_NEAR(result.windows[1].durationSeconds, 29.8, 1e-9);

    // Without the clip window 1 keeps "world" and the next window starts at 30 s.
    auto noClip = english();
    noClip.windowClipTimeSeconds = 0;
    const auto unclipped = transcriber.transcribe(tone(39.8), noClip);
    // What the short second window adds is left open; the two segments of window 1 are what the
    // next checks need.
    ASSERT_GE(unclipped.segments.size(), 2u);
    EXPECT_NEAR(unclipped.segments[1].endSeconds, 29.5, 1e-6);
    EXPECT_DOUBLE_EQ(unclipped.windows[0].seekSeconds, 30.0);
}

TEST(LongFormDecoding, LanguageIsDetectedOnlyWithoutAHint) {
    // The "segments" checkpoint puts German first after start of transcript.
    LongFormTranscriber transcriber(craftedEngine("segments"));
    struct Case {
        std::optional<std::string> language;
        bool detect;
        std::string expected;
    };
    // In order: without a hint the model's choice counts, a hint wins even with detection on, and
    // with neither the result is English.
    for (const auto& c : {Case{std::nullopt, true, "de"}, Case{"fr", true, "fr"},
                          Case{std::nullopt, false, "en"}}) {
        DecodingOptions options;
        options.language = c.language;
        options.detectLanguage = c.detect;
        const auto result = transcriber.transcribe(tone(29.9), options);
        EXPECT_EQ(result.language, c.expected);
        EXPECT_EQ(result.segments.size(), 2u) << c.expected;
    }
    DecodingOptions unknown;
    unknown.language = "xx";
    EXPECT_THROW(transcriber.transcribe(tone(2), unknown), WhisperError);
}

TEST(LongFormDecoding, NoSpeechSkipsTheWindowUnlessTheTextIsConfident) {
    LongFormTranscriber transcriber(craftedEngine("nospeech"));
    struct Case {
        const char* name;
        std::function<void(DecodingOptions&)> change;
        bool skipped;
    };
    // A window is skipped when its no-speech probability passes the threshold, unless the average
    // log-probability passes its own. Resetting the latter removes the exception, and 0.5 puts it
    // out of reach because log-probabilities never exceed 0.
    const std::vector<Case> cases = {
        {"confident text beats the no-speech probability", [](DecodingOptions&) {}, false},
        {"without a log-probability threshold the window is skipped",
         [](DecodingOptions& o) { o.logProbabilityThreshold.reset(); }, true},
        {"a threshold the text cannot reach skips it, without fallback",
         [](DecodingOptions& o) { o.logProbabilityThreshold = 0.5; }, true},
        {"no no-speech threshold, no skip",
         [](DecodingOptions& o) {
             o.logProbabilityThreshold.reset();
             // With the log-probability exception gone as well, the missing no-speech threshold is
             // what keeps the window.
             o.noSpeechThreshold.reset();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = english();
        c.change(options);
        const auto result = transcriber.transcribe(tone(5), options);
        ASSERT_EQ(result.windows.size(), 1u);
        // The probability is high in all four cases, so the differing outcomes come from the
        // options alone.
        EXPECT_GT(result.windows[0].noSpeechProbability, 0.9);
        EXPECT_EQ(result.windows[0].skippedAsSilence, c.skipped);
        // Shows that a skip is decided on the first attempt, even where the text misses the
        // log-probability threshold and could have caused a retry.
        EXPECT_EQ(result.windows[0].attemptCount, 1);
        EXPECT_EQ(result.segments.size(), c.skipped ? 0u : 1u);
    }
}

TEST(LongFormDecoding, EachFallbackTriggerRetriesUpToTheHighestTemperature) {
    struct Case {
        const char* checkpoint;
        const char* name;
        std::function<void(DecodingOptions&)> change;
        int attempts;
    };
    // Builds an option change that leaves one fallback trigger active. The inner lambda captures
    // the member pointer by value, because it runs after this call has returned.
    const auto only = [](std::optional<double> DecodingOptions::*trigger) {
        return [trigger](DecodingOptions& o) {
            // Saved before the resets, since the chosen trigger may be one of the three cleared;
            // it is put back last.
            const auto kept = o.*trigger;
            o.compressionRatioThreshold.reset();
            o.logProbabilityThreshold.reset();
            o.firstTokenLogProbabilityThreshold.reset();
            o.*trigger = kept;
        };
    };
    // Keeping only the no-speech threshold switches every fallback trigger off.
    const auto none = only(&DecodingOptions::noSpeechThreshold);
    // The attempts include the first one at temperature 0. Six attempts step through 0, 0.2, 0.4,
    // 0.6, 0.8 and 1.0, and two allowed fallbacks make three attempts, ending at 0.4.
    const std::vector<Case> cases = {
        {"segments", "confident text is kept at temperature 0", [](DecodingOptions&) {}, 1},
        {"lowconfidence", "a low average log-probability",
         only(&DecodingOptions::logProbabilityThreshold), 6},
        {"lowconfidence", "its first token is likely",
         only(&DecodingOptions::firstTokenLogProbabilityThreshold), 1},
        {"flattimestamps", "an unlikely first token",
         only(&DecodingOptions::firstTokenLogProbabilityThreshold), 6},
        {"repetitive", "text that compresses too well",
         only(&DecodingOptions::compressionRatioThreshold), 6},
        {"repetitive", "confident text passes the log-probability trigger",
         only(&DecodingOptions::logProbabilityThreshold), 1},
        {"lowconfidence", "all triggers off", none, 1},
        {"lowconfidence", "fewer fallbacks allowed",
         [](DecodingOptions& o) { o.fallbackCount = 2; }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.checkpoint) + ": " + c.name);
        auto options = english();
        c.change(options);
        LongFormTranscriber transcriber(craftedEngine(c.checkpoint));
        const auto result = transcriber.transcribe(tone(8), options);
        ASSERT_EQ(result.windows.size(), 1u);
        EXPECT_EQ(result.windows[0].attemptCount, c.attempts);
        // The temperature reported is that of the last attempt: 0.2 × 5 = 1.0 after six, 0 after
        // one.
        EXPECT_NEAR(result.windows[0].temperature, 0.2 * (c.attempts - 1), 1e-9);
    }
}

TEST(LongFormDecoding, EmptyShortAndNonFiniteSamples) {
    LongFormTranscriber transcriber(craftedEngine("segments"));
    const auto empty = transcriber.transcribe({}, DecodingOptions{});
    EXPECT_TRUE(empty.segments.empty());
    EXPECT_TRUE(empty.windows.empty());
    EXPECT_EQ(empty.language, "en");

    // Less than one mel frame holds no window at all.
    const std::vector<float> crumb(100, 0.1f);
    EXPECT_TRUE(transcriber.transcribe(crumb, english()).windows.empty());

    // NaN and infinite samples are read as silence: the same result as zeros.
    auto broken = tone(29.9);
    // Hits every third sample: infinity at 0, 6, 12 and NaN at 3, 9, 15. Left in place, such a
    // value would spread through the Fourier transform to the whole frame.
    for (std::size_t i = 0; i < broken.size(); i += 3)
        broken[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN()
                          : std::numeric_limits<float>::infinity();
    const auto result = transcriber.transcribe(broken, english());
    expectSegments(result, {{0, 10, " hello"}, {10, 29.5, " world"}});
}

// 3 hours of 16 kHz samples that cost no memory: untouched anonymous pages read as zeros.
class ZeroSamples {
public:
    // The count must be above zero, because mmap refuses an empty mapping.
    explicit ZeroSamples(std::size_t count) : count_(count) {
        bytes_ = count * sizeof(float);
        data_ =
            ::mmap(nullptr, bytes_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // mmap reports failure with MAP_FAILED, not with null. Throwing here means the destructor
        // does not run, so munmap sees only a real mapping.
        if (data_ == MAP_FAILED)
            throw std::runtime_error("mmap failed");
    }
    ~ZeroSamples() { ::munmap(data_, bytes_); }
    // The span points into the mapping and must not outlive this object.
    std::span<const float> samples() const { return {static_cast<const float*>(data_), count_}; }

private:
    std::size_t count_;
    std::size_t bytes_;
    void* data_;
};

TEST(LongFormDecoding, ThreeHoursAdvanceWindowByWindowAndStopOnRequest) {
    const ZeroSamples threeHours(static_cast<std::size_t>(3 * 3600) * 16000);
    LongFormTranscriber transcriber(craftedEngine("endsatonce"));
    std::stop_source stop;
    std::vector<WindowSummary> windows;
    EXPECT_THROW(transcriber.transcribe(threeHours.samples(), english(), stop.get_token(),
                                        [&](const WindowSummary& window) {
                                            windows.push_back(window);
                                            // Asks to stop from inside the fourth window's
                                            // callback. The call must then throw before it reports
                                            // a fifth, which the count below confirms.
                                            if (windows.size() == 4)
                                                stop.request_stop();
                                        }),
                 TranscriptionCancelled);
    ASSERT_EQ(windows.size(), 4u);
    // An empty full window moves on to its clip start: 29 s per window.
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // The starts are 0, 29, 58 and 87 s, and each window's seek is the start of the next.
        EXPECT_DOUBLE_EQ(windows[i].startSeconds, 29.0 * static_cast<double>(i));
        EXPECT_DOUBLE_EQ(windows[i].seekSeconds, 29.0 * static_cast<double>(i + 1));
    }
    // The last window of a long file is decoded normally.
    const auto tail = threeHours.samples().last(16000 * 45);
    const auto result = transcriber.transcribe(tail, english());
    // The first window of these 45 s moves on to 29 s, which leaves 16 s for the second and last.
    ASSERT_EQ(result.windows.size(), 2u);
    EXPECT_DOUBLE_EQ(result.windows[1].startSeconds, 29.0);
    EXPECT_NEAR(result.windows[1].durationSeconds, 16.0, 1e-9);
    EXPECT_TRUE(result.segments.empty());
}

TEST(GreedyDecoding, AgreesWithTheTorchReferenceUnderTeacherForcing) {
    for (const auto& name : test::whisperFixtureNames()) {
        SCOPED_TRACE(name);
        const auto fixture = test::whisperFixture(name);
        WhisperEngine engine(EngineOptions{2});
        engine.load({fixture.modelFolder, std::nullopt});
        const auto reference = fixture.reference["tokensA"].get<std::vector<TokenID>>();
        const auto promptLength = fixture.reference["promptLength"].get<std::size_t>();
        const auto& special = engine.specialTokens();
        // The reference picks the best text token (below end of text): suppress the rest.
        std::vector<TokenID> nonText;
        // Starts at end of text itself, so that token is suppressed too and the sampler has to
        // pick text at each step.
        for (TokenID t = special.endOfText; t < engine.model()->config().vocabularySize; ++t)
            nonText.push_back(t);
        const TokenSuppression suppression(engine.tokenizer(), nonText, false);
        TokenSampler greedy(0.0, 1, 0, special.endOfText);

        auto state = engine.startDecoding(engine.encode(fixture.floats("audio-a.f32")));
        auto logits = engine.decode(state, std::span(reference).first(promptLength));
        int exact = 0;
        for (std::size_t i = promptLength; i < reference.size(); ++i) {
            // Must come before the sampler reads the logits and changes them in place. The second
            // argument counts the tokens since the prompt, starting at 0.
            suppression.apply(logits, i - promptLength);
            const TokenID ours = greedy.next(logits);
            const auto expected = static_cast<std::size_t>(reference[i]);
            // Our top token, or within a small margin of it (float32 against float64).
            EXPECT_LE(logits[static_cast<std::size_t>(ours)] - logits[expected], 1e-3) << i;
            exact += ours == reference[i];
            const TokenID next[] = {reference[i]};
            // Feeds the reference token, not ours, so that one near tie does not send all later
            // steps down another text.
            logits = engine.decode(state, next);
        }
        // Allows one differing pick: with 10 tokens after the prompt, at least 9 must match
        // exactly.
        EXPECT_GE(exact, static_cast<int>(reference.size() - promptLength) - 1);
    }
}

} // namespace
} // namespace sorvel::whisper
