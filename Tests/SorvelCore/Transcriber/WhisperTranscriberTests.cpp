/*
 * Checks how recognized segments are kept or filtered by the loudness of the audio behind them,
 * and when the speech model is loaded and released. A scripted engine returns fixed segments while
 * a generated WAV file supplies known levels, so each decision can be worked out by hand. Harness
 * joins the two through a shared SpeechModelSession whose loader counts its calls. The transcriber
 * first looks for sound in the file, then asks the engine, then measures a window around each
 * segment; several tests depend on that order. The last tests cover the pure helper functions and
 * the stub.
 */
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Transcriber/StubTranscriber.hpp"
#include "SorvelCore/Transcriber/WhisperTranscriber.hpp"
#include "Support/ComponentLog.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>

using namespace sorvel;
using sorvel::test::componentLog;
using sorvel::test::silence;
using sorvel::test::TemporaryDirectory;
using sorvel::test::writeFloatWav;

namespace {

constexpr int transcriberRate = 16000;

// Plays back scripted results and can run an action while "recognizing".
class ScriptedEngine final : public SpeechModelEngine {
public:
    ScriptedEngine(std::vector<TranscriptionResult> results, std::function<void()> during)
        : results_(std::move(results)), during_(std::move(during)) {}
    std::filesystem::path modelFolder() const override { return "/nowhere"; }
    // Path and options are recorded before during_ runs, and the stop token is ignored. The
    // results are returned as a copy, so repeated calls give the same segments.
    std::vector<TranscriptionResult> transcribe(const std::string& path, const DecodingOptions& o,
                                                std::stop_token) override {
        lastPath = path;
        lastOptions = o;
        // Runs after the transcriber has handed over the file but before it gets the segments,
        // which lets a test change the file between recognition and level measurement.
        if (during_)
            during_();
        return results_;
    }
    // Only counts: the engine still answers afterwards, so the session's loader can hand out the
    // same object again after a release.
    void unload() noexcept override { ++unloads; }

    std::string lastPath;
    DecodingOptions lastOptions;
    int unloads = 0;

private:
    std::vector<TranscriptionResult> results_;
    std::function<void()> during_;
};

struct Harness {
    std::shared_ptr<ScriptedEngine> engine;
    // Counts loader calls, which tells a resident model (still 1) from one that was loaded again
    // (2).
    std::atomic<int> loads{0};
    std::vector<std::string> log;
    std::shared_ptr<SpeechModelSession> session;

    explicit Harness(std::vector<TranscriptionResult> results, std::function<void()> during = {}) {
        engine = std::make_shared<ScriptedEngine>(std::move(results), std::move(during));
        // The loader captures this, so the harness must stay at its address while the session can
        // still load. The atomic member helps: it makes the struct neither copyable nor movable.
        session = std::make_shared<SpeechModelSession>(
            [this](WhisperModel, const ModelStateCallback&, std::stop_token) {
                ++loads;
                return std::static_pointer_cast<SpeechModelEngine>(engine);
            });
    }
    // Each call builds a new transcriber on the same session and log, so residency and log lines
    // carry over from one to the next.
    WhisperTranscriber transcriber(bool includeText = false) {
        return WhisperTranscriber(WhisperModel::tiny, componentLog("WhisperTranscriber", log),
                                  includeText, session);
    }
};

// The default of -0.2 counts as confident; the quiet-band rule takes a text as unsure below -1.0.
TranscriptionSegment seg(float start, float end, std::string text, float logprob = -0.2f) {
    return {start, end, std::move(text), logprob};
}

// Writes the half-open range from–to, so 2 to 4 s covers samples 32000 to 63999. The alternating
// sign gives peak and RMS the same value, the amplitude itself. There is no bounds check: to must
// not lie beyond the end of samples.
void fill(std::vector<float>& samples, double from, double to, float amplitude) {
    for (auto i = static_cast<size_t>(from * transcriberRate);
         i < static_cast<size_t>(to * transcriberRate); ++i)
        samples[i] = i % 2 ? amplitude : -amplitude;
}

// 0–2 s silence · 2–4 s quiet hum (0.003) · 4–7 s one click · 7–9 s level exactly 0.005 ·
// 9–21 s silent centre with loud speech-level noise near the start · 21–33 s silence.
std::filesystem::path fixture(const TemporaryDirectory& tmp) {
    auto s = silence(transcriberRate, 33);
    fill(s, 2, 4, 0.003f);
    s[5 * transcriberRate] = 0.2f; // the click: one sharp sample and a short quiet tail
    // Together with the click the tail is 64 samples, 4 ms of a 3 s segment. The peak is high
    // while almost nothing sustains it, which is the transient case.
    for (int i = 1; i < 64; ++i)
        s[5 * transcriberRate + static_cast<size_t>(i)] = 0.0015f;
    fill(s, 7, 9, 0.005f);
    // The noise ends at 10.5 s, outside the central window of the 9–21 s segment (midpoint 15, so
    // 12.5–17.5 s). That window alone would look silent, so the segment survives only if its whole
    // span is examined too.
    fill(s, 9.5, 10.5, 0.05f);
    const auto file = tmp / "mic.wav";
    writeFloatWav(file, transcriberRate, {s});
    return file;
}

// Takes the place of the quoted text at the end of a warning when filtered text is not to be
// logged.
const std::string redacted =
    " -- text redacted (preserved in the note's sorvel:filtered block when a note is produced)";

} // namespace

TEST(WhisperTranscriber, FilterDecisionsOnGeneratedAudio) {
    TemporaryDirectory tmp("transcriber");
    const auto file = fixture(tmp);
    // Ten segments go in: four are kept, five filtered and the blank one dropped. Filtered
    // segments and warnings follow the input order, which the indexes below rely on.
    Harness h({{{
                    seg(0.8f, 1.2f, "  hello there \n"),         // silence → silence-floor
                    seg(2.0f, 4.0f, "[music]"),                  // quiet, non-speech → quiet-band
                    seg(2.0f, 4.0f, "we should ship it"),        // quiet, confident words → kept
                    seg(2.0f, 4.0f, "we should ship it", -1.3f), // quiet, unsure → quiet-band
                    seg(2.0f, 4.0f, "we should ship it", -1.0f), // -1.0 is not low → kept
                    seg(4.0f, 7.0f, "Thank you."),               // one click → transient
                    seg(7.0f, 9.0f, "(noise)", -3.0f),           // exactly 0.005 → kept
                    seg(9.0f, 21.0f, "a long answer"),  // silent centre, loud span → kept
                    seg(21.0f, 33.0f, "a long answer"), // silent everywhere → filtered
                    seg(30.0f, 31.0f, " \n "),          // blank → gone without a trace
                },
                "en"}});
    auto transcriber = h.transcriber();
    const auto transcript = transcriber.transcribe(file, std::nullopt);

    EXPECT_EQ(transcript.segments, (std::vector<TranscriptSegment>{{2, 4, "we should ship it"},
                                                                   {2, 4, "we should ship it"},
                                                                   {7, 9, "(noise)"},
                                                                   {9, 21, "a long answer"}}));
    ASSERT_EQ(transcript.filteredSegments.size(), 5u);
    const std::vector<FilterReason> reasons{FilterReason::silenceFloor, FilterReason::quietBand,
                                            FilterReason::quietBand, FilterReason::transient,
                                            FilterReason::silenceFloor};
    for (size_t i = 0; i < reasons.size(); ++i)
        EXPECT_EQ(transcript.filteredSegments[i].reason, reasons[i]) << i;
    const auto& first = transcript.filteredSegments[0];
    EXPECT_EQ(first.text, "hello there");
    // 0.8f widened to double is not the double 0.8, so the exact comparison needs the same float
    // as its source.
    EXPECT_EQ(first.start, static_cast<double>(0.8f));
    // The 0.4 s segment is measured over 0.5–1.5 s, still before the hum at 2 s, so its level is
    // exactly zero and minus infinity in decibels.
    EXPECT_TRUE(std::isinf(*first.peakDecibels) && *first.peakDecibels < 0);
    EXPECT_NEAR(*transcript.filteredSegments[1].peakDecibels, 20 * std::log10(0.003), 1e-4);
    // The long silent segment keeps the levels of its central 5 s window.
    EXPECT_TRUE(std::isinf(*transcript.filteredSegments[4].sustainedDecibels));
    EXPECT_EQ(transcript.detectedLanguage, "en");
    EXPECT_EQ(h.engine->lastPath, file.string());
    EXPECT_TRUE(h.engine->lastOptions.detectLanguage);
    EXPECT_FALSE(h.engine->lastOptions.language);

    // One warning for each of the five filtered segments, then the summary line.
    ASSERT_EQ(h.log.size(), 6u);
    EXPECT_EQ(h.log[0], "WARNING: filtered silence-hallucination segment 0.80-1.20s (window peak "
                        "-inf dBFS, sustained -inf dBFS, reason silence-floor)" +
                            redacted);
    EXPECT_EQ(h.log[1], "WARNING: filtered silence-hallucination segment 2.00-4.00s (window peak "
                        "-50.5 dBFS, sustained -50.5 dBFS, reason quiet-band)" +
                            redacted);
    EXPECT_NE(h.log[3].find("reason transient)"), std::string::npos) << h.log[3];
    EXPECT_EQ(h.log[5], "5 segment(s) dropped as silence-hallucinations from mic.wav -- never "
                        "deleted: preserved in the note's sorvel:filtered block when a note is "
                        "produced; otherwise the source audio and the filter metadata are "
                        "preserved under failed/");
}

TEST(WhisperTranscriber, FilteredTextReachesTheLogOnlyWhenAskedFor) {
    TemporaryDirectory tmp("transcriber");
    const auto file = fixture(tmp);
    Harness h({{{seg(0.8f, 1.2f, "secret words")}, "en"}});
    h.transcriber(true).transcribe(file, "de");
    ASSERT_EQ(h.log.size(), 2u);
    EXPECT_NE(h.log[0].find("reason silence-floor): \"secret words\""), std::string::npos);

    // The log belongs to the harness and keeps growing, so it is cleared to make the next check
    // see the second run alone.
    h.log.clear();
    h.transcriber(false).transcribe(file, "de");
    for (const auto& line : h.log)
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;

    // With nullopt as the argument the environment decides, and of the two values tried here "1"
    // turns the text on while "true" does not.
    setenv(WhisperTranscriber::debugLogFilteredTextKey, "1", 1);
    EXPECT_TRUE(WhisperTranscriber(WhisperModel::tiny, {}, std::nullopt, h.session)
                    .includeFilteredTextInLogs());
    setenv(WhisperTranscriber::debugLogFilteredTextKey, "true", 1);
    EXPECT_FALSE(WhisperTranscriber(WhisperModel::tiny, {}, std::nullopt, h.session)
                     .includeFilteredTextInLogs());
}

TEST(WhisperTranscriber, SilentFileNeverLoadsTheModel) {
    TemporaryDirectory tmp("transcriber");
    writeFloatWav(tmp / "quiet.wav", transcriberRate, {silence(transcriberRate, 2)});
    // The engine would return "ghost" if it were asked, so an empty transcript shows that it was
    // not.
    Harness h({{{seg(0, 1, "ghost")}, "en"}});
    auto transcriber = h.transcriber();
    auto withHint = transcriber.transcribe(tmp / "quiet.wav", "fr");
    EXPECT_TRUE(withHint.segments.empty() && withHint.filteredSegments.empty());
    EXPECT_EQ(withHint.detectedLanguage, "fr");
    EXPECT_EQ(transcriber.transcribe(tmp / "quiet.wav", std::nullopt).detectedLanguage, "unknown");
    EXPECT_EQ(h.loads.load(), 0);
    EXPECT_TRUE(h.log.empty());
}

TEST(WhisperTranscriber, LanguageRuleAndModelResidency) {
    TemporaryDirectory tmp("transcriber");
    const auto file = fixture(tmp);
    Harness h({{{seg(7, 9, "hallo")}, "de"}, {{}, "en"}});
    auto transcriber = h.transcriber();
    // The first result's language is taken although the second one says "en". In the next call the
    // hint outranks both.
    EXPECT_EQ(transcriber.transcribe(file, std::nullopt).detectedLanguage, "de");
    EXPECT_EQ(transcriber.transcribe(file, "nl").detectedLanguage, "nl");
    EXPECT_EQ(h.engine->lastOptions.language, "nl");
    EXPECT_FALSE(h.engine->lastOptions.detectLanguage);
    EXPECT_EQ(transcriber.transcribe(file, std::string()).detectedLanguage, ""); // taken unchanged
    EXPECT_EQ(h.loads.load(), 1); // the model stayed resident between tracks
    auto copy = transcriber;      // copies share the session
    // Releasing through the copy unloads the shared engine, so the original has to load it again
    // on its next call.
    copy.release();
    EXPECT_EQ(h.engine->unloads, 1);
    transcriber.transcribe(file, std::nullopt);
    EXPECT_EQ(h.loads.load(), 2);

    Harness empty({});
    EXPECT_EQ(empty.transcriber().transcribe(file, std::nullopt).detectedLanguage, "unknown");
}

TEST(WhisperTranscriber, UnmeasurableSegmentsStayAndEngineFailuresPassUnchanged) {
    TemporaryDirectory tmp("transcriber");
    const auto file = fixture(tmp);
    // The file disappears while it is being recognized: no window can be measured.
    Harness gone({{{seg(0.8f, 1.2f, "kept anyway"), seg(NAN, 1, "odd times")}, "en"}},
                 [&] { std::filesystem::remove(file); });
    // The file must exist at the start, or the check for sound could not pass it on to the engine.
    // With the file present the 0.8–1.2 s segment would fall to the silence floor; when its level
    // is unknown it is kept instead. The NaN start must not drop a segment either.
    const auto transcript = gone.transcriber().transcribe(file, std::nullopt);
    EXPECT_EQ(transcript.segments.size(), 2u);
    EXPECT_TRUE(transcript.filteredSegments.empty());

    // The first file was removed by the engine's action, so the fixture is written again.
    const auto file2 = fixture(tmp);
    // The return type is spelled out because a body that only throws would be deduced as void.
    auto session = std::make_shared<SpeechModelSession>(
        [](WhisperModel, const ModelStateCallback&,
           std::stop_token) -> std::shared_ptr<SpeechModelEngine> {
            throw SorvelError::modelUnavailable("no model here");
        });
    WhisperTranscriber failing(WhisperModel::tiny, {}, false, session);
    try {
        failing.transcribe(file2, std::nullopt);
        FAIL() << "no error";
    } catch (const SorvelError& error) {
        EXPECT_EQ(error, SorvelError::modelUnavailable("no model here"));
    }
}

TEST(WhisperTranscriber, NonSpeechTextAndLevelHelpers) {
    // Brackets count as non-speech only when they enclose the whole text, so "[a] b" and the
    // unclosed "(a" are speech. Digits and letters of other scripts are speech as well.
    const std::vector<std::pair<std::string, bool>> texts{
        {"", true},         {" \n", true},           {"...", true},
        {"♪ ♪", true},      {"[BLANK_AUDIO]", true}, {"(coughs)", true},
        {"Hello.", false},  {"42", false},           {"[a] b", false},
        {"Ünïcödé", false}, {"会议", false},         {"(a", false},
    };
    for (const auto& [text, nonSpeech] : texts)
        EXPECT_EQ(WhisperTranscriber::isNonSpeechText(text), nonSpeech) << text;

    // Windows are held between 1 and 5 s around the midpoint. 10–10.4 has its midpoint at 10.2 and
    // grows to 9.7–10.7; 0–12 shrinks to 3.5–8.5; lengths of exactly 1 and 5 s stay as they are.
    const auto w = WhisperTranscriber::measurementWindow(10, 10.4);
    EXPECT_DOUBLE_EQ(w.start, 9.7);
    EXPECT_DOUBLE_EQ(w.end, 10.7);
    EXPECT_EQ(WhisperTranscriber::measurementWindow(2, 3).start, 2);
    EXPECT_EQ(WhisperTranscriber::measurementWindow(2, 7).end, 7);
    EXPECT_EQ(WhisperTranscriber::measurementWindow(0, 12).start, 3.5);

    EXPECT_EQ(WhisperTranscriber::decibelsFullScale(0), "-inf");
    // 20·log10(0.001) is -60 and 20·log10(0.005) is about -46.02, printed with one decimal.
    EXPECT_EQ(WhisperTranscriber::decibelsFullScale(0.001f), "-60.0");
    EXPECT_EQ(WhisperTranscriber::decibelsFullScale(0.005f), "-46.0");
    // A level of exactly 0.001 is not below the floor; rms 0.00005 under peak 0.0008 is transient.
    EXPECT_EQ(WhisperTranscriber::silenceHallucinationReason("words", {0.001f, 0.001f, 1}, -0.2f),
              std::nullopt);
    // Both peaks lie under the 0.001 floor, so the ratio decides the reason: an rms of 3/8 of the
    // peak is plain silence, 1/16 of it a transient. The transient rule therefore has to win over
    // the floor.
    EXPECT_EQ(WhisperTranscriber::silenceHallucinationReason("words", {0.0008f, 0.0003f, 0}, -0.2f),
              FilterReason::silenceFloor);
    EXPECT_EQ(
        WhisperTranscriber::silenceHallucinationReason("words", {0.0008f, 0.00005f, 0}, -0.2f),
        FilterReason::transient);
}

TEST(StubTranscriber, ReturnsItsResultForAnyInput) {
    TrackTranscript fixed{{{0, 1, "hi"}}, "en", {}};
    StubTranscriber stub(fixed);
    // Neither path can be opened, so the result cannot depend on the input; the "de" hint leaves
    // the detected "en" alone too.
    EXPECT_EQ(stub.transcribe("/does/not/exist", std::nullopt), fixed);
    EXPECT_EQ(stub.transcribe("", "de"), fixed);
}
