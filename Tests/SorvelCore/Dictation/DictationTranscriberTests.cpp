// The dictation transcriber over a scripted engine and generated WAV files whose levels are
// known sample by sample.
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Dictation/DictationTranscriber.hpp"
#include "SorvelCore/Support/CancellationError.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/Transcriber/AudioEnergyGate.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>

using namespace sorvel;
using sorvel::test::silence;
using sorvel::test::TemporaryDirectory;
using sorvel::test::writeFloatWav;
using sorvel::test::writeTextFile;
namespace fs = std::filesystem;

namespace {

// Samples per second of the generated files; the helpers below use it to turn seconds into sample
// indexes.
constexpr int rate = 16000;

// Decodes nothing: it returns the scripted results and records how it was called, so a test can
// tell whether the engine was reached and with what.
class ScriptedEngine final : public SpeechModelEngine {
public:
    fs::path modelFolder() const override { return "/scripted"; }
    std::vector<TranscriptionResult> transcribe(const std::string& path, const DecodingOptions& o,
                                                std::stop_token stop) override {
        ++transcriptions;
        lastPath = path;
        lastOptions = o;
        // The hook runs after the call is recorded and before the stop check, so a hook that
        // requests a stop cancels this very call. Cancellation also wins over a scripted failure.
        if (during)
            during();
        throwIfCancelled(stop);
        if (failure)
            std::rethrow_exception(failure);
        return results;
    }
    void unload() noexcept override { ++unloads; }

    std::vector<TranscriptionResult> results;
    std::function<void()> during;
    std::exception_ptr failure;
    std::string lastPath;
    DecodingOptions lastOptions;
    int transcriptions = 0;
    std::atomic<int> unloads{0};
};

// A session over scripted engines, one per model, with a loader that can fail or report states.
struct TranscriberHarness {
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    // Counts attempts, including those that end in loadFailure, since it is raised before anything
    // else in the loader.
    std::atomic<int> loads{0};
    std::vector<ModelPreparationState> loaderStates;
    std::exception_ptr loadFailure;
    std::shared_ptr<SpeechModelSession> session;
    // The model and warm are read through callbacks on each use, so a test can change the settings
    // between two calls on the same transcriber.
    std::atomic<WhisperModel> model{WhisperModel::tiny};
    std::atomic<bool> warm{false};

    TranscriberHarness() {
        // The loader captures this harness, which must therefore outlive the session's use of it.
        // It ignores the requested model and hands out the same engine each time, so unloads adds
        // up across models.
        session = std::make_shared<SpeechModelSession>(
            [this](WhisperModel, const ModelStateCallback& onState,
                   std::stop_token) -> std::shared_ptr<SpeechModelEngine> {
                ++loads;
                // States are reported before the load fails or succeeds, and only if the caller
                // gave a callback.
                for (const auto& state : loaderStates)
                    if (onState)
                        onState(state);
                if (loadFailure)
                    std::rethrow_exception(loadFailure);
                return engine;
            });
    }
    // Each call builds a new transcriber over the same session, so a model left resident by one is
    // seen as resident by the next.
    DictationTranscriber transcriber() {
        return DictationTranscriber([this] { return model.load(); }, [this] { return warm.load(); },
                                    session);
    }
    void script(std::vector<TranscriptionSegment> segments) {
        engine->results = {{std::move(segments), "en"}};
    }
};

// Fills the half-open range from..to with samples of alternating sign, so both rms and peak equal
// the amplitude. The range must lie within the samples, as there is no bounds check.
void fill(std::vector<float>& samples, double from, double to, float amplitude) {
    for (auto i = static_cast<size_t>(from * rate); i < static_cast<size_t>(to * rate); ++i)
        samples[i] = i % 2 ? amplitude : -amplitude;
}

// 60 s, silent except: 10.6–10.7 loud; 20–21 loud; 32.9–33 loud;
// 40–43.125 eighty isolated samples of 0.02 (rms 0.0008, loud 0.005 s); 50–52 a 0.004 hum.
fs::path fixture(const TemporaryDirectory& tmp) {
    auto s = silence(rate, 60);
    fill(s, 10.6, 10.7, 0.1f);
    fill(s, 20, 21, 0.1f);
    fill(s, 32.9, 33.0, 0.1f);
    // The samples lie 600 apart, the last at 42.9625 s. The window of 3.125 s holds 50000 samples,
    // so its rms is sqrt(80 × 0.02² / 50000) = 0.0008, and 80 loud samples at 16 kHz last 0.005 s.
    for (int i = 0; i < 80; ++i)
        s[static_cast<size_t>(40 * rate + 600 * i)] = 0.02f;
    fill(s, 50, 52, 0.004f);
    const auto file = tmp / "take.wav";
    writeFloatWav(file, rate, {s});
    return file;
}

// The default log probability of -0.3 stands for a confident segment, so cases that leave it out
// depend on the measured level alone.
TranscriptionSegment seg(float start, float end, std::string text, float logprob = -0.3f) {
    return {start, end, std::move(text), logprob};
}

} // namespace

TEST(DictationTranscriber, SegmentFilterFollowsTheMeasurementWindowAndLevels) {
    TemporaryDirectory tmp("dictation");
    const auto file = fixture(tmp);
    // The fixture measures what the cases below rely on.
    const auto sparse = AudioEnergyGate::windowEnergy(file, 40, 43.125);
    // A window that cannot be measured yields an empty result, so this must hold before the values
    // are read.
    ASSERT_TRUE(sparse);
    EXPECT_NEAR(sparse->rms, 0.0008f, 1e-6f);
    EXPECT_FLOAT_EQ(sparse->peak, 0.02f);
    EXPECT_DOUBLE_EQ(sparse->loudSeconds, 0.005);

    struct Case {
        const char* name;
        TranscriptionSegment segment;
        bool kept;
    };
    // A segment under 1 s is widened to 1 s around its middle: 10.0–10.4 is measured over 9.7–10.7
    // and reaches the loud stretch at 10.6. One over 5 s shrinks to its central 5 s: 20–27 is
    // measured over 21–26 and misses the loud second at 20. Lengths between these are measured as
    // they are, so 29.8–32.8 ends 0.1 s before the sound at 32.9.
    const std::vector<Case> cases{
        {"0.4 s measured over 1 s around its middle reaches the loud stretch",
         seg(10.0f, 10.4f, "yes"), true},
        {"1 s is measured over itself and misses it", seg(9.5f, 10.5f, "yes"), false},
        {"7 s measured over its central 5 s misses its loud first second",
         seg(20.0f, 27.0f, "a long thought"), false},
        {"3 s measured over itself holds the loud stretch at its end", seg(30.0f, 33.0f, "hm"),
         true},
        {"3 s measured over itself ends just before it", seg(29.8f, 32.8f, "hm"), false},
        {"transient-only window: rms 0.0008 under peak 0.02 is below the floor",
         seg(40.0f, 43.125f, "Thank you."), false},
        {"peak 0.004, confident, bracketed", seg(50.0f, 52.0f, "[Music]", -0.5f), false},
        {"peak 0.004, confident, a word", seg(50.0f, 52.0f, "hello", -0.5f), true},
        {"peak 0.004, unsure, a word", seg(50.0f, 52.0f, "hello", -1.2f), false},
        {"a window wholly past the end measures zero", seg(70.0f, 71.0f, "ghost"), false},
        {"blank text", seg(10.0f, 10.4f, " \n\t"), false},
    };
    // The three cases over the 0.004 hum share one window, so only text and confidence separate
    // them: a word at -0.5 stays, while bracketed text at -0.5 and a word at -1.2 are dropped.
    for (const auto& c : cases) {
        TranscriberHarness h;
        h.script({c.segment});
        const auto text = h.transcriber().transcribeToText(file);
        // A kept segment comes back trimmed; a dropped one leaves an empty string, not an error.
        EXPECT_EQ(text, c.kept ? UnicodeText::trimmedWhitespaceAndNewlines(c.segment.text) : "")
            << c.name;
    }
}

TEST(DictationTranscriber, SilenceNeverTouchesTheSessionButUnreadableAudioIsNotSilent) {
    TemporaryDirectory tmp("dictation");
    writeFloatWav(tmp / "quiet.wav", rate, {silence(rate, 2)});
    auto almost = silence(rate, 2);
    // One sample, at 1 s, is enough to take the whole file past the silence check.
    almost[rate] = 0.0001f; // exactly the threshold is not below it
    writeFloatWav(tmp / "faint.wav", rate, {almost});
    writeTextFile(tmp / "broken.wav", "not audio at all");

    TranscriberHarness h;
    // The engine would answer with this text, so an empty result for the quiet file together with
    // zero loads shows that it was never asked.
    h.script({seg(0, 1, "ghost")});
    auto transcriber = h.transcriber();
    EXPECT_EQ(transcriber.transcribeToText(tmp / "quiet.wav"), "");
    EXPECT_EQ(h.loads.load(), 0);

    // A resident model stays resident through a silent take, whatever warmth says.
    h.warm = true;
    // Makes the model resident with the single load of this test. The silent take that follows
    // must not apply the warmth rule, or the model would be released here.
    transcriber.prewarm();
    h.warm = false;
    EXPECT_EQ(transcriber.transcribeToText(tmp / "quiet.wav"), "");
    EXPECT_TRUE(transcriber.isModelResident());
    EXPECT_EQ(h.engine->transcriptions, 0);

    // The segments of files that cannot be measured stay.
    h.warm = true;
    EXPECT_EQ(transcriber.transcribeToText(tmp / "broken.wav"), "ghost");
    EXPECT_EQ(h.engine->lastPath, (tmp / "broken.wav").string());
    // The faint file does reach the engine, as the count of two shows, but its segment is then
    // dropped by the level filter.
    EXPECT_EQ(transcriber.transcribeToText(tmp / "faint.wav"), "");
    EXPECT_EQ(h.engine->transcriptions, 2);
    EXPECT_EQ(h.loads.load(), 1);
}

TEST(DictationTranscriber, ASegmentWhoseFileIsGoneBeforeTheScanStays) {
    TemporaryDirectory tmp("dictation");
    const auto file = fixture(tmp);
    TranscriberHarness h;
    // Both segments would be dropped if the file could be measured: 70–71 lies past its end and
    // 0.5–0.9 is silent.
    h.script({seg(70, 71, " kept"), seg(0.5f, 0.9f, "anyway \n")});
    // Removes the file while the engine is running, after the silence check has read it and before
    // the segments are measured. A failed measurement keeps the segment, so speech is not lost.
    h.engine->during = [&] { fs::remove(file); };
    EXPECT_EQ(h.transcriber().transcribeToText(file), "kept anyway");
}

TEST(DictationTranscriber, JoinsTextsIntoOneLine) {
    // Each run of whitespace becomes one space, across line ends, tabs and the no-break space, so
    // "five\r\n six" gives "five six". Blank texts add no separator of their own: "a", "" and "b"
    // give "a b" with a single space.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, ""},
        {{"  ", "\n\t"}, ""},
        {{" first\n", "second  "}, "first second"},
        {{"one\ntwo", "three\tfour", "five\r\n six"}, "one two three four five six"},
        {{"a", "", "b"}, "a b"},
        {{"no\u00a0break"}, "no break"},
    };
    for (const auto& [texts, joined] : cases)
        EXPECT_EQ(DictationTranscriber::joinPlainText(texts), joined) << joined;
}

// The values are written out and checked against both the dictation options and a
// default-constructed DecodingOptions, so a changed engine default fails here as well.
TEST(DictationTranscriber, DecodingOptionsAreTheEnginesStandardOnes) {
    // Every option of a dictation decode, and the same values as the engine's defaults.
    for (const auto& options : {DictationTranscriber::decodingOptions(), DecodingOptions{}}) {
        EXPECT_EQ(options.task, DecodingTask::transcribe);
        // No language is fixed, and detection is on instead.
        EXPECT_FALSE(options.language);
        EXPECT_TRUE(options.detectLanguage);
        EXPECT_TRUE(options.skipSpecialTokens);
        EXPECT_FALSE(options.verbose);
        EXPECT_EQ(options.temperature, 0.0);
        EXPECT_EQ(options.temperatureIncrementOnFallback, 0.2);
        EXPECT_EQ(options.temperatureFallbackCount, 5);
        EXPECT_EQ(options.sampleLengthTokens, 224);
        EXPECT_EQ(options.topK, 5);
        EXPECT_TRUE(options.usePrefillPrompt);
        EXPECT_TRUE(options.usePrefillCache);
        EXPECT_TRUE(options.timestamps);
        EXPECT_FALSE(options.wordTimestamps);
        EXPECT_FALSE(options.maxInitialTimestampSeconds);
        EXPECT_FALSE(options.maxWindowSeekFrames);
        EXPECT_TRUE(options.clipTimestampsSeconds.empty());
        EXPECT_EQ(options.windowClipTimeSeconds, 1.0);
        EXPECT_TRUE(options.promptTokens.empty());
        EXPECT_TRUE(options.prefixTokens.empty());
        EXPECT_FALSE(options.suppressBlank);
        EXPECT_TRUE(options.suppressTokens.empty());
        EXPECT_EQ(options.compressionRatioThreshold, 2.4);
        EXPECT_EQ(options.logProbabilityThreshold, -1.0);
        EXPECT_EQ(options.firstTokenLogProbabilityThreshold, -1.5);
        EXPECT_EQ(options.noSpeechThreshold, 0.6);
        EXPECT_FALSE(options.voiceActivityChunking);
    }
    TemporaryDirectory tmp("dictation");
    const auto file = fixture(tmp);
    TranscriberHarness h;
    // The segment itself does not matter; the run shows that the options checked above are the
    // ones that reach the engine.
    h.script({seg(10, 10.4f, "yes")});
    h.transcriber().transcribeToText(file);
    EXPECT_EQ(h.engine->lastOptions.language, std::nullopt);
    EXPECT_TRUE(h.engine->lastOptions.detectLanguage);
    EXPECT_EQ(h.engine->lastOptions.sampleLengthTokens, 224);
}

TEST(DictationTranscriber, WarmthDecidesResidencyAfterATranscription) {
    TemporaryDirectory tmp("dictation");
    const auto file = fixture(tmp);
    TranscriberHarness h;
    h.script({seg(10, 10.4f, "yes")});
    auto transcriber = h.transcriber();

    // Warmth is off, so one call loads the model, uses it and unloads it again.
    EXPECT_EQ(transcriber.transcribeToText(file), "yes");
    EXPECT_FALSE(transcriber.isModelResident());
    EXPECT_EQ(h.engine->unloads.load(), 1);

    h.warm = true;
    EXPECT_EQ(transcriber.transcribeToText(file), "yes");
    EXPECT_TRUE(transcriber.isModelResident());
    EXPECT_EQ(transcriber.transcribeToText(file), "yes");
    // One load for the cold call and one for the first warm call.
    EXPECT_EQ(h.loads.load(), 2); // the second warm use reused the engine

    // Another model in the settings: not resident until an operation loads it.
    h.model = WhisperModel::base;
    EXPECT_FALSE(transcriber.isModelResident());
    transcriber.transcribeToText(file);
    EXPECT_TRUE(transcriber.isModelResident());
    EXPECT_TRUE(h.session->isResident(WhisperModel::base));
    EXPECT_FALSE(h.session->isResident(WhisperModel::tiny));

    // An explicit release drops the model even though warmth is still wanted.
    transcriber.release();
    EXPECT_FALSE(transcriber.isModelResident());
    EXPECT_TRUE(DictationTranscriber::shouldRetainAfterTranscribe(true));
    EXPECT_FALSE(DictationTranscriber::shouldRetainAfterTranscribe(false));
}

TEST(DictationTranscriber, FailuresPassUnchangedAfterTheWarmthRule) {
    TemporaryDirectory tmp("dictation");
    const auto file = fixture(tmp);
    {
        // The load itself fails: the caller gets the same error, and nothing is left resident in
        // the shared session.
        TranscriberHarness h;
        h.loadFailure =
            std::make_exception_ptr(SorvelError::modelUnavailable("Could not prepare it."));
        try {
            h.transcriber().transcribeToText(file);
            ADD_FAILURE() << "no error";
        } catch (const SorvelError& error) {
            EXPECT_EQ(error, SorvelError::modelUnavailable("Could not prepare it."));
        }
        EXPECT_FALSE(h.transcriber().isModelResident());
    }
    // The load succeeds and decoding fails. The error passes through in both cases, but the warmth
    // rule is applied first: the model is unloaded when cold and kept when warm.
    for (const bool warm : {false, true}) {
        TranscriberHarness h;
        h.warm = warm;
        h.engine->failure = std::make_exception_ptr(std::runtime_error("decoder broke"));
        try {
            h.transcriber().transcribeToText(file);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "decoder broke");
        }
        EXPECT_EQ(h.transcriber().isModelResident(), warm);
        EXPECT_EQ(h.engine->unloads.load(), warm ? 0 : 1);
    }
}

TEST(DictationTranscriber, CancellationIsRethrownAfterTheWarmthRule) {
    TemporaryDirectory tmp("dictation");
    const auto file = fixture(tmp);
    for (const bool warm : {false, true}) {
        TranscriberHarness h;
        h.warm = warm;
        h.script({seg(10, 10.4f, "yes")});
        std::stop_source stop;
        // The stop is requested from inside the engine call, so the model is already loaded when
        // the cancellation is noticed.
        h.engine->during = [&] { stop.request_stop(); };
        auto transcriber = h.transcriber();
        EXPECT_THROW(transcriber.transcribeToText(file, stop.get_token()), CancellationError);
        EXPECT_EQ(transcriber.isModelResident(), warm) << warm;

        // Stopped before anything: nothing loads.
        EXPECT_THROW(transcriber.transcribeToText(file, stop.get_token()), CancellationError);
        // The token is still stopped on the second call. In the cold case the model was released
        // by the first, so going on to load would have made this two.
        EXPECT_EQ(h.loads.load(), 1);
    }
}

TEST(DictationTranscriber, PrewarmReportsProgressBeforeStateAndStaysLoaded) {
    TranscriberHarness h;
    // The full path of a first download, as the loader would report it; only the two downloading
    // states carry a fraction.
    h.loaderStates = {ModelPreparationState::checking(), ModelPreparationState::downloading(0.25),
                      ModelPreparationState::downloading(1.0), ModelPreparationState::preparing(),
                      ModelPreparationState::ready()};
    std::mutex eventsLock;
    std::vector<std::string> events;
    const auto record = [&](std::string event) {
        // The lock lets the callbacks arrive on any thread.
        std::lock_guard guard(eventsLock);
        events.push_back(std::move(event));
    };
    auto transcriber = h.transcriber();
    transcriber.prewarm([&](double fraction) { record("progress " + std::to_string(fraction)); },
                        [&](const ModelPreparationState& s) { record(s.description()); });
    // Each downloading state calls the progress callback first and the state callback second; the
    // other states give no progress. The fraction appears as 0.250000 in one and 0.25 in the other
    // because std::to_string prints six decimals.
    EXPECT_EQ(events, (std::vector<std::string>{"checking", "progress 0.250000",
                                                "downloading(0.25)", "progress 1.000000",
                                                "downloading(1)", "preparing", "ready"}));
    EXPECT_TRUE(transcriber.isModelResident()); // warmth is not wanted, yet it stays

    events.clear();
    // The model is already resident, so the loader does not run and ready is the only state
    // reported. The progress callback may be null.
    transcriber.prewarm(nullptr, [&](const ModelPreparationState& s) { record(s.description()); });
    EXPECT_EQ(events, (std::vector<std::string>{"ready"}));
    EXPECT_EQ(h.loads.load(), 1);

    // A failed prewarm releases the model unless warmth is wanted.
    std::stop_source stopped;
    // A token stopped in advance makes prewarm throw even though the model is loaded, so the same
    // failure can be tried with warmth on and then off. Only the second releases the model, hence
    // the single unload.
    stopped.request_stop();
    h.warm = true;
    EXPECT_THROW(transcriber.prewarm(stopped.get_token()), CancellationError);
    EXPECT_TRUE(transcriber.isModelResident());
    h.warm = false;
    EXPECT_THROW(transcriber.prewarm(stopped.get_token()), CancellationError);
    EXPECT_FALSE(transcriber.isModelResident());
    EXPECT_EQ(h.engine->unloads.load(), 1);

    // Needs its own harness with nothing loaded, so that prewarm really calls the failing loader.
    TranscriberHarness failing;
    failing.loadFailure = std::make_exception_ptr(SorvelError::modelUnavailable("gone"));
    EXPECT_THROW(failing.transcriber().prewarm(), SorvelError);
    EXPECT_FALSE(failing.transcriber().isModelResident());
}

TEST(DictationTranscriber, ConvenienceFormsBuildTheirOwnSessions) {
    // No session is passed, so each transcriber makes its own, whether the model is given as a
    // value or through a provider. Building one loads nothing.
    DictationTranscriber fixed(WhisperModel::small, [] { return false; });
    DictationTranscriber provided([] { return WhisperModel::small; }, [] { return false; });
    EXPECT_NE(fixed.modelSession(), nullptr);
    EXPECT_NE(fixed.modelSession(), provided.modelSession());
    EXPECT_FALSE(fixed.isModelResident());
}
