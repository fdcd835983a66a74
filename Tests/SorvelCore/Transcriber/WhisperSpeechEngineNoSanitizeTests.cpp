// The real speech engine behind the model manager: a crafted checkpoint (its decoder emits a
// fixed token sequence whatever the audio) placed in the model folder, loaded through
// ModelManager::loadEngine and the default factory, transcribing files of several formats, and
// one meeting-transcriber run over it. Not run under the sanitizers (whole forward passes).
#include "ModelTestSupport.hpp"

#include "SorvelCore/CaptureEngine/CAFTrackWriter.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Platform/AudioFileReaderError.hpp"
#include "SorvelCore/Support/CancellationError.hpp"
#include "SorvelCore/Transcriber/ModelManager.hpp"
#include "SorvelCore/Transcriber/WhisperSpeechEngine.hpp"
#include "SorvelCore/Transcriber/WhisperTranscriber.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/CraftedSpeechModel.hpp"
#include "Support/ScopedVariable.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

using namespace sorvel;
namespace fs = std::filesystem;

namespace {

using test::craftedCheckpoint;
using test::installTinyModel;

// The count is truncated toward zero, so 0.5 s at 16000 Hz gives 8000 samples. The product is
// already a double when it is divided by the integer rate; grouping i / rateHz on its own would
// round the phase down to whole seconds.
std::vector<float> tone(int rateHz, double seconds, float amplitude = 0.3f) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * rateHz));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2 * 3.14159265 * 440 * i / rateHz));
    return samples;
}

// Expects installTinyModel to have run first. The returned engine is built before quiet is
// destroyed, so the capture spans the whole load. Without a recorder the manager gets a null
// callback.
std::shared_ptr<SpeechModelEngine> loadTiny(modeltest::StateRecorder* states = nullptr) {
    modeltest::StderrCapture quiet;
    return ModelManager::loadEngine(WhisperModel::tiny, states ? states->callback() : nullptr);
}

TEST(WhisperSpeechEngineNoSanitize, LoadsThroughTheModelManagerAndTranscribesAFile) {
    const auto folder = installTinyModel();
    modeltest::StateRecorder states;
    const auto engine = loadTiny(&states);
    using Kind = ModelPreparationState::Kind;
    EXPECT_EQ(states.kindsWithoutDownloads(),
              (std::vector<Kind>{Kind::checking, Kind::preparing, Kind::ready}));
    EXPECT_EQ(engine->modelFolder(), folder);
    // loadEngine returns the interface type; the cast shows that the default factory built the
    // real engine, without which the rest of the test would prove nothing.
    ASSERT_NE(std::dynamic_pointer_cast<WhisperSpeechEngine>(engine), nullptr);

    const test::TemporaryDirectory dir;
    // 29.9 s fits into one 30-second Whisper window, so the decoder's fixed sequence is expected
    // once, as two segments. The second ends at 29.5 s, still inside the audio.
    test::writeFloatWav(dir / "a.wav", 16000, {tone(16000, 29.9)});
    const auto results = engine->transcribe((dir / "a.wav").string(),
                                            WhisperTranscriber::decodingOptions(std::nullopt), {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].language, "de");
    ASSERT_EQ(results[0].segments.size(), 2u);
    EXPECT_FLOAT_EQ(results[0].segments[0].startSeconds, 0.0f);
    EXPECT_FLOAT_EQ(results[0].segments[0].endSeconds, 10.0f);
    // The engine hands over the text with its leading space; the trimmed form appears further up,
    // in WhisperTranscriber's result.
    EXPECT_EQ(results[0].segments[0].text, " hello");
    EXPECT_FLOAT_EQ(results[0].segments[1].startSeconds, 10.0f);
    EXPECT_FLOAT_EQ(results[0].segments[1].endSeconds, 29.5f);
    EXPECT_EQ(results[0].segments[1].text, " world");
    EXPECT_GT(results[0].segments[1].averageLogProbability, -0.1f);

    // A hint the model has no token for is replaced by detection instead of failing.
    for (const auto* hint : {"", "xx"}) {
        const auto detected = engine->transcribe((dir / "a.wav").string(),
                                                 WhisperTranscriber::decodingOptions(hint), {});
        ASSERT_EQ(detected.size(), 1u);
        EXPECT_EQ(detected[0].language, "de") << hint;
        EXPECT_EQ(detected[0].segments.size(), 2u) << hint;
    }

    // A stop request reaches the caller as the plain cancellation error.
    std::stop_source stop;
    // The stop is requested before the call, so the token is already set when transcribe starts
    // and the outcome does not depend on timing.
    stop.request_stop();
    EXPECT_THROW(engine->transcribe((dir / "a.wav").string(), DecodingOptions{}, stop.get_token()),
                 CancellationError);

    engine->unload();
    try {
        engine->transcribe((dir / "a.wav").string(), DecodingOptions{}, {});
        ADD_FAILURE() << "an unloaded engine transcribed";
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.errorCase(), SorvelError::Case::modelUnavailable);
    }
}

TEST(WhisperSpeechEngineNoSanitize, MeetingTranscriberRunsOverTheRealEngine) {
    installTinyModel();
    const test::TemporaryDirectory dir;
    test::writeFloatWav(dir / "mic.wav", 16000, {tone(16000, 29.9)});
    std::vector<std::string> log;
    // log is declared before the transcriber because the callback holds a reference to it; being
    // destroyed later, it stays valid for the transcriber's whole life.
    WhisperTranscriber transcriber(WhisperModel::tiny,
                                   [&log](const std::string& line) { log.push_back(line); });
    TrackTranscript transcript;
    {
        // The first transcribe call also loads the model, so the stderr capture surrounds it.
        // transcript is declared outside the block to outlive the capture.
        modeltest::StderrCapture quiet;
        transcript = transcriber.transcribe(dir / "mic.wav", std::nullopt);
    }
    ASSERT_EQ(transcript.segments.size(), 2u);
    EXPECT_EQ(transcript.segments[0].text, "hello");
    // 10.0 and 29.5 are exact in both float and double, so the engine's float times can be
    // compared as doubles without a tolerance.
    EXPECT_DOUBLE_EQ(transcript.segments[0].end, 10.0);
    EXPECT_EQ(transcript.segments[1].text, "world");
    EXPECT_DOUBLE_EQ(transcript.segments[1].end, 29.5);
    EXPECT_TRUE(transcript.filteredSegments.empty());
    EXPECT_EQ(transcript.detectedLanguage, "de");
    EXPECT_TRUE(transcriber.modelSession()->isResident(WhisperModel::tiny));
    // The second track reuses the resident engine; the hint decides the language.
    const auto second = transcriber.transcribe(dir / "mic.wav", std::string("en"));
    EXPECT_EQ(second.detectedLanguage, "en");
    EXPECT_EQ(second.segments.size(), 2u);
    transcriber.release();
    EXPECT_FALSE(transcriber.modelSession()->isResident(WhisperModel::tiny));
    // The tone's 0.3 amplitude is far above the filter's levels, so no segment is dropped and no
    // warning is logged.
    EXPECT_TRUE(log.empty());
}

TEST(WhisperSpeechEngineNoSanitize, AudioOfEveryKindTranscribesWithoutError) {
    installTinyModel();
    const auto engine = loadTiny();
    const test::TemporaryDirectory dir;
    struct Case {
        std::string file;
        double seconds;
    };
    std::vector<Case> cases;
    // The engine is called directly here, so the silent file is not caught by WhisperTranscriber's
    // own check for silence and reaches the engine.
    test::writeFloatWav(dir / "silent.wav", 16000, {test::silence(16000, 3)});
    cases.push_back({"silent.wav", 3});
    test::writeFloatWav(dir / "half-second.wav", 16000, {tone(16000, 0.5)});
    cases.push_back({"half-second.wav", 0.5});
    auto broken = tone(16000, 4);
    for (std::size_t i = 0; i < broken.size(); i += 7)
        broken[i] = std::nanf("");
    test::writeFloatWav(dir / "nan.wav", 16000, {broken});
    cases.push_back({"nan.wav", 4});
    // 75 s is longer than two 30-second windows, so segment times have to carry on correctly from
    // one window to the next.
    test::writeFloatWav(dir / "long.wav", 16000, {tone(16000, 75)});
    cases.push_back({"long.wav", 75});
    // The MP3 is stereo at 44.1 kHz, so it has to be decoded, mixed down and resampled to the 16
    // kHz mono that Whisper works on.
    const auto mp3 = test::runCommand(
        "ffmpeg -loglevel error -f lavfi -i 'sine=frequency=300:sample_rate=44100:duration=12' "
        "-ac 2 -ar 44100 '" +
        (dir / "stereo.mp3").string() + "'");
    ASSERT_EQ(mp3.exitCode, 0) << "ffmpeg is needed to write the MP3 case";
    cases.push_back({"stereo.mp3", 12});
    {
        CAFTrackWriter writer(dir / "track.caf",
                              AudioStreamDescription::float32Interleaved(48000, 2));
        const auto mono = tone(48000, 6);
        std::vector<float> stereo;
        for (const float sample : mono)
            stereo.insert(stereo.end(), {sample, sample});
        // append takes a length in bytes: 6 s at 48000 Hz are 288000 frames, 576000 floats and
        // 2304000 bytes.
        writer.append(stereo.data(), static_cast<std::uint32_t>(stereo.size() * sizeof(float)));
        writer.close();
    }
    cases.push_back({"track.caf", 6});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<TranscriptionResult> results;
        ASSERT_NO_THROW(results =
                            engine->transcribe((dir / c.file).string(),
                                               WhisperTranscriber::decodingOptions("en"), {}));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].language, "en");
        float previousStart = 0;
        for (const auto& segment : results[0].segments) {
            // Equal starts are allowed, going back is not. The first segment is compared with 0,
            // which also rules out a negative start.
            EXPECT_GE(segment.startSeconds, previousStart);
            EXPECT_LE(segment.startSeconds, segment.endSeconds);
            // An end may pass the audio by 0.03 s at most, so the limit for the 3 s file is about
            // 3.03 s.
            EXPECT_LE(segment.endSeconds, c.seconds + 0.03);
            EXPECT_FALSE(segment.text.empty());
            previousStart = segment.startSeconds;
        }
        // Text is required from the 12 s and 75 s files; the shorter ones may return no segments
        // at all.
        if (c.seconds >= 12) {
            EXPECT_FALSE(results[0].segments.empty());
        }
    }
}

TEST(WhisperSpeechEngineNoSanitize, FilesThatAreNotAudioGiveAClearError) {
    installTinyModel();
    const auto engine = loadTiny();
    const test::TemporaryDirectory dir;
    test::writeTextFile(dir / "notes.txt", "This is not audio at all.\n");
    test::writeTextFile(dir / "empty.wav", "");
    for (const auto* name : {"notes.txt", "empty.wav", "missing.wav"}) {
        SCOPED_TRACE(name);
        try {
            engine->transcribe((dir / name).string(), DecodingOptions{}, {});
            ADD_FAILURE() << "no error";
        } catch (const AudioFileReaderError& error) {
            EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
        }
    }
}

// The scratch file lives in the user's cache folder; without one it is spooled to memory,
// never to the shared temporary folder.
TEST(WhisperSpeechEngineNoSanitize, WithoutACacheFolderTheScratchStaysOutOfTheTemporaryFolder) {
    // The engine is loaded before the variables are taken away, so only the transcription runs
    // without a cache folder.
    installTinyModel();
    const auto engine = loadTiny();
    // XDG_CACHE_HOME must be set at this point: building a path from a null getenv result is
    // undefined behaviour.
    EXPECT_EQ(WhisperSpeechEngine::scratchFolder(),
              fs::path(std::getenv("XDG_CACHE_HOME")) / "Sorvel" / "scratch");

    const test::TemporaryDirectory audio;
    test::writeFloatWav(audio / "a.wav", 16000, {tone(16000, 3.0)});
    const test::TemporaryDirectory temporary("tmpdir");
    const test::ScopedVariable tmpdir("TMPDIR", temporary.path().string());
    // By the XDG convention a missing XDG_CACHE_HOME falls back to .cache under HOME, so both
    // variables have to go.
    const test::ScopedVariable home("HOME", std::nullopt);
    const test::ScopedVariable cache("XDG_CACHE_HOME", std::nullopt);
    EXPECT_EQ(WhisperSpeechEngine::scratchFolder(), std::nullopt);
    const auto results = engine->transcribe((audio / "a.wav").string(),
                                            WhisperTranscriber::decodingOptions(std::nullopt), {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].segments.empty());
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST(WhisperSpeechEngineNoSanitize, AFolderWithoutAModelIsModelUnavailable) {
    // The folder is filled by hand with the two file names a model has but contents that hold no
    // model, so loading has to fail on what is in the files rather than on a missing folder.
    const auto folder =
        ModelManager::expectedModelFolder(WhisperModel::base, ModelManager::modelFolderURL());
    fs::create_directories(folder);
    test::writeTextFile(folder / "config.json", "{}");
    test::writeTextFile(folder / "model.safetensors", "not tensors");
    modeltest::StderrCapture quiet;
    try {
        ModelManager::loadEngine(WhisperModel::base, nullptr);
        ADD_FAILURE() << "a broken folder loaded";
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.errorCase(), SorvelError::Case::modelUnavailable);
        // rfind with position 0 can match at the start alone, so this is a prefix test and the
        // detail after it may vary.
        EXPECT_EQ(error.message().rfind("Could not prepare the speech model. ", 0), 0u)
            << error.message();
    }
}

} // namespace
