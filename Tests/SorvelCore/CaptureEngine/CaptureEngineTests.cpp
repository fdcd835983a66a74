/*
 * Runs CaptureEngine from start to stop, mostly against a private sound server, and judges it by
 * the tracks, manifest, folder lock, idle-sleep calls and log lines it leaves. Tones of different
 * frequencies stand for the microphone and the applications, so measuring one frequency in a track
 * tells whose sound it holds. A typical test starts the server, then the engine, polls the growing
 * files until the expected audio is there, stops, and compares the result with the manifest on
 * disk. Failing starts and lost streams are provoked by unloading server modules or killing
 * streams. Two tests check the failure texts from tables, without a server.
 */
#include "CAFTrackWriterTestSupport.hpp"
#include "CaptureEngineTestSupport.hpp"
#include "SorvelCore/CaptureEngine/CAFTrackWriter.hpp"
#include "SorvelCore/CaptureEngine/CaptureEngine.hpp"
#include "SorvelCore/CaptureEngine/CaptureStartFailure.hpp"
#include "SorvelCore/CaptureEngine/MicrophoneCapture.hpp"
#include "SorvelCore/CaptureEngine/SystemAudioCapture.hpp"
#include "SorvelCore/Contracts/FakeIdleSleepPreventer.hpp"
#include "SorvelCore/Contracts/FixedIDGenerator.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Platform/SystemIdleSleepPreventer.hpp"
#include "SorvelCore/Support/FolderLock.hpp"
#include "Support/PrivateDBus.hpp"
#include "Support/PulseAudioTestServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace sorvel;
using namespace sorvel::test;
using Reason = SystemAudioCapture::StreamStopReason;
using Stats = CaptureEngine::TrackStats;

namespace {

// Both tones complete whole cycles in the half-second windows measured below (350 and 150 in 24000
// samples), so neither leaks noticeably into the measurement of the other.
constexpr double systemToneHz = 700;
constexpr double micToneHz = 300;

// Collects the engine's log. The mutex lets lines arrive from another thread while a test searches
// them.
struct LogLines {
    std::mutex lock;
    std::vector<std::string> lines;
    // The returned function keeps a pointer to this object, so the object must outlive the engine
    // that logs through it.
    LogSink sink() {
        return [this](const std::string& line) {
            std::lock_guard guard(lock);
            lines.push_back(line);
        };
    }
    // Matches a whole line exactly, not a part of one.
    bool contains(const std::string& line) {
        std::lock_guard guard(lock);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// One engine over a private recordings folder.
struct EngineFixture {
    // Members are destroyed in reverse order, so the folder goes last, after the store whose path
    // lies inside it.
    TemporaryDirectory root{"engine"};
    SessionStore store{root / "recordings"};
    std::shared_ptr<FakeIdleSleepPreventer> idle = std::make_shared<FakeIdleSleepPreventer>();
    LogLines log;

    // The engine logs into this fixture, so the tests declare the fixture first and the engine is
    // destroyed before it. Without a preventer of its own, a test gets the fake one, whose
    // recorded calls it can then check through idle.
    std::unique_ptr<CaptureEngine>
    engine(CaptureEngine::MicrophoneFactory makeMicrophone = {},
           std::shared_ptr<IdleSleepPreventing> preventer = nullptr) {
        return std::make_unique<CaptureEngine>(
            store, std::make_shared<SystemClock>(), std::make_shared<FixedIDGenerator>("beef"),
            preventer ? preventer : idle, std::move(makeMicrophone), log.sink());
    }
    std::vector<std::filesystem::path> sessionFolders() const {
        std::vector<std::filesystem::path> folders;
        std::error_code error;
        // With the error code, a recordings folder that does not exist gives an empty list instead
        // of an exception, which is what the tests for "nothing was created" need.
        for (const auto& entry : std::filesystem::directory_iterator(store.baseDirectory(), error))
            folders.push_back(entry.path());
        return folders;
    }
};

// Bytes after the header: 0 for a track that is missing or holds just its header. A file shorter
// than the header gives a negative number, so callers waiting for audio test for more than 0.
std::int64_t audioBytes(const std::filesystem::path& track) {
    std::error_code error;
    const auto size = std::filesystem::file_size(track, error);
    return error ? 0 : static_cast<std::int64_t>(size) - CAFTrackWriter::audioDataOffset;
}

// True once both tracks hold some audio, whether sound or silence; false when 15 seconds pass
// first.
bool waitForAudio(const std::filesystem::path& dir) {
    return waitUntil(
        [&] { return audioBytes(dir / "mic.caf") > 0 && audioBytes(dir / "system.caf") > 0; },
        std::chrono::seconds(15));
}

// Waits until the track's last half second holds the tone.
bool waitForTone(const std::filesystem::path& track, double frequencyHz) {
    return waitUntil(
        [&] {
            // Rereads the whole track at each poll. The result is empty while the file cannot be
            // read yet, which counts as not there yet.
            const auto channels = readChannels(track);
            if (channels.empty() || channels[0].size() < 24000)
                return false;
            // The tones are written at amplitude 0.5, and the measurement averages over the whole
            // window. A tone filling half of it reads about 0.25, so the 0.2 limit passes once
            // roughly the later half holds the tone.
            return toneAmplitude(channels[0], frequencyHz, channels[0].size() - 24000) > 0.2;
        },
        std::chrono::seconds(15));
}

// Errors other than SorvelError pass through and fail the test. When nothing is thrown, the empty
// result also makes the caller's comparison fail.
std::string failureMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.errorCase(), SorvelError::Case::captureFailed);
        return error.message();
    }
    ADD_FAILURE() << "no SorvelError";
    return {};
}

} // namespace

TEST(CaptureEngine, StreamFailureOfTheSystemTrack) {
    const std::string userText = "the user stopped system-audio capture (the sound server stopped "
                                 "the capture stream); audio after that point is missing";
    struct Case {
        std::optional<Reason> reason;
        bool handlerInstalled;
        std::optional<std::string> expected;
    };
    // A stream failure is reported with or without a handler. A stop by the user is reported just
    // when no handler was installed, since then nobody has been told that the audio ends early.
    const std::vector<Case> cases = {
        {std::nullopt, false, std::nullopt},
        {std::nullopt, true, std::nullopt},
        {Reason::failure("Connection terminated"), false, "Connection terminated"},
        {Reason::failure("Connection terminated"), true, "Connection terminated"},
        {Reason::userStopped(), true, std::nullopt},
        {Reason::userStopped(), false, userText},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureEngine::streamFailureDescription(c.reason, c.handlerInstalled),
                  c.expected);
}

TEST(CaptureEngine, FailureDescriptionNamesEveryProblemMicrophoneFirst) {
    const auto track = [](std::string name, std::int64_t bytes, int failures,
                          std::optional<std::string> first = std::nullopt,
                          std::optional<std::string> stream = std::nullopt) {
        return Stats{std::move(name), bytes, failures, std::move(first), std::move(stream)};
    };
    struct Case {
        std::vector<Stats> tracks;
        std::optional<std::string> expected;
    };
    // Per track, zero bytes reads as "received no audio" with any append failures in the same
    // brackets, while failures beside written audio read as "had N append failure(s)". A dead
    // stream adds a clause of its own, so the last case names system.caf twice. A missing first
    // message becomes "unknown", and clauses are joined by "; " in track order.
    const std::vector<Case> cases = {
        {{track("mic.caf", 4096, 0), track("system.caf", 8192, 0)}, std::nullopt},
        {{track("mic.caf", 4096, 0), track("system.caf", 0, 0)},
         "system.caf received no audio (0 bytes written)"},
        {{track("mic.caf", 0, 2, "No space left on device"), track("system.caf", 8, 0)},
         "mic.caf received no audio (0 bytes written; 2 append failure(s), first: No space left "
         "on device)"},
        {{track("mic.caf", 0, 1), track("system.caf", 8, 0)},
         "mic.caf received no audio (0 bytes written; 1 append failure(s), first: unknown)"},
        {{track("mic.caf", 4096, 3, "E mic"), track("system.caf", 800, 1, "E sys")},
         "mic.caf had 3 append failure(s) (4096 bytes still written; first: E mic); system.caf "
         "had 1 append failure(s) (800 bytes still written; first: E sys)"},
        {{track("mic.caf", 4096, 0), track("system.caf", 800, 0, std::nullopt, "Entity killed")},
         "system.caf's capture stream died mid-recording: Entity killed (800 byte(s) captured "
         "before the failure are preserved; audio after it is missing)"},
        {{track("mic.caf", 4096, 0), track("system.caf", 0, 1, std::nullopt, "gone")},
         "system.caf received no audio (0 bytes written; 1 append failure(s), first: unknown); "
         "system.caf's capture stream died mid-recording: gone (0 byte(s) captured before the "
         "failure are preserved; audio after it is missing)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureEngine::failureDescription(c.tracks), c.expected);
}

TEST(CaptureEngine, StopBeforeStartAndMicrophoneRefusalTouchNothing) {
    EngineFixture fixture;
    // This check runs before the sound server exists: the refusal depends on the engine's state
    // alone.
    EXPECT_EQ(failureMessage([&] { fixture.engine()->stop(true); }),
              "CaptureEngine.stop() called before start()");

    PulseAudioTestServer server;
    const auto message = failureMessage(
        [&] { fixture.engine()->start(CaptureScope::allSystemAudio(), "no-such-mic"); });
    EXPECT_EQ(message, "Could not initialize microphone capture: Requested input microphone "
                       "\"no-such-mic\" was not found among the available input devices.");
    // The microphone is prepared before the session is created, so a bad device name leaves no
    // folder, and idle sleep was never held off.
    EXPECT_TRUE(fixture.sessionFolders().empty());
    EXPECT_TRUE(fixture.idle->beginReasons().empty());
}

// A microphone the sound server would not serve says so under the engine's own words, and the
// server's kind of trouble comes along.
TEST(CaptureEngine, AMicrophoneTheServerDidNotServeKeepsItsKind) {
    EngineFixture fixture;
    const auto engine = fixture.engine([](const std::optional<std::string>&) {
        throw CaptureStartFailure("Cannot reach the sound server: Timeout",
                                  CaptureStartFailure::Kind::connectionTimedOut);
        // Never reached, but it gives the lambda its return type. Without it the type would be
        // deduced as void, and the lambda would not fit the factory.
        return std::unique_ptr<MicrophoneCapture>();
    });
    // Caught here rather than through failureMessage, because the kind has to be checked as well
    // as the text.
    try {
        engine->start(CaptureScope::allSystemAudio(), std::nullopt);
        ADD_FAILURE() << "the start succeeded";
    } catch (const CaptureStartFailure& failure) {
        EXPECT_EQ(failure.message(),
                  "Could not initialize microphone capture: Cannot reach the sound server: "
                  "Timeout");
        EXPECT_EQ(failure.kind(), CaptureStartFailure::Kind::connectionTimedOut);
    }
    EXPECT_TRUE(fixture.sessionFolders().empty());
}

TEST(CaptureEngine, RecordsBothTracksAnchorsAndFinalStatus) {
    PulseAudioTestServer server;
    TemporaryDirectory tones("tones");
    // Both rounds of the loop below record the same two players, so the 60-second tones have to
    // outlast them together.
    auto system =
        playAsApplication(writeTone(tones / "sys.wav", systemToneHz, 60), "org.call", "Call");
    ChildProcess voice("exec paplay -d micfeed '" +
                       writeTone(tones / "mic.wav", micToneHz, 60).string() + "'");
    for (const bool willAutoProcess : {true, false}) {
        SCOPED_TRACE(willAutoProcess ? "auto-process" : "no auto-process");
        EngineFixture fixture;
        auto engine = fixture.engine();
        // Atomic because the level callback may run on a capture thread while the test reads the
        // count.
        std::atomic<int> levels{0};
        engine->setOnLevel([&](float) { ++levels; });
        const auto dir = engine->start(CaptureScope::allSystemAudio(), std::nullopt);
        EXPECT_EQ(fixture.idle->beginReasons(),
                  std::vector<std::string>{"Sorvel is recording a meeting"});
        EXPECT_EQ(fixture.store.loadManifest(dir).status, SessionStatus::recording);
        EXPECT_FALSE(FolderLock::tryLock(dir).has_value()) << "no one else takes a live session";

        // Both anchors reach the manifest while recording.
        ASSERT_TRUE(waitUntil([&] {
            const auto manifest = fixture.store.loadManifest(dir);
            return manifest.micFirstBufferTime && manifest.systemFirstBufferTime;
        }));
        ASSERT_TRUE(waitForTone(dir / "system.caf", systemToneHz));
        ASSERT_TRUE(waitForTone(dir / "mic.caf", micToneHz));
        // Taken before the stop and compared afterwards: stopping must keep the anchors already in
        // the manifest, not set them anew.
        const auto anchors = fixture.store.loadManifest(dir);

        const auto stopped = engine->stop(willAutoProcess);
        EXPECT_EQ(stopped.dir, dir);
        // Handed on still held, for processing to take over.
        ASSERT_TRUE(stopped.lock && stopped.lock->held());
        // The lock is handed over without being released in between, so no other process can take
        // the folder between recording and processing.
        EXPECT_FALSE(FolderLock::tryLock(dir).has_value());
        // With processing still to come the session stays interrupted even after a good recording;
        // it counts as finished here when nothing is to follow.
        EXPECT_EQ(stopped.manifest.status,
                  willAutoProcess ? SessionStatus::interrupted : SessionStatus::finished);
        // The manifest handed back must equal the one on disk, so a caller need not load it again.
        EXPECT_EQ(stopped.manifest, fixture.store.loadManifest(dir));
        EXPECT_EQ(stopped.manifest.micFirstBufferTime, anchors.micFirstBufferTime);
        EXPECT_EQ(stopped.manifest.systemFirstBufferTime, anchors.systemFirstBufferTime);
        EXPECT_EQ(fixture.idle->endCallCount(), 1);
        EXPECT_GT(levels.load(), 0);
        EXPECT_TRUE(clientSourceOutputs().empty()) << "both capture streams ended";

        const auto mic = readChannels(dir / "mic.caf");
        const auto sys = readChannels(dir / "system.caf");
        // These stop the test at once, because the channels are indexed below.
        ASSERT_EQ(mic.size(), 1u);
        ASSERT_EQ(sys.size(), 2u);
        EXPECT_EQ(probedStream(dir / "system.caf"), "pcm_f32le,48000,2\n");
        // The start index is valid because waitForTone has already seen at least 24000 frames in
        // this track, and tracks do not shrink while recording.
        EXPECT_GT(toneAmplitude(sys[0], systemToneHz, sys[0].size() - 24000), 0.2);
        EXPECT_GT(toneAmplitude(mic[0], micToneHz, mic[0].size() - 24000), 0.2);
        // Recomputes the sizes from the decoded frames, 4 bytes for mono and 8 for stereo, so
        // 48000 frames give 192000 and 384000. The engine's log must name the same numbers, which
        // ties its counters to what is really in the files.
        const auto micBytes = static_cast<std::int64_t>(mic[0].size() * 4);
        const auto systemBytes = static_cast<std::int64_t>(sys[0].size() * 8);
        EXPECT_TRUE(fixture.log.contains("[CaptureEngine] mic.caf: " + std::to_string(micBytes) +
                                         " audio byte(s) written, 0 append failure(s)"));
        EXPECT_TRUE(
            fixture.log.contains("[CaptureEngine] system.caf: " + std::to_string(systemBytes) +
                                 " audio byte(s) written, 0 append failure(s)"));
    }
}

// The largest amplitude of the tone over the track in quarter-second windows.
double loudestWindow(const std::vector<float>& samples, double frequencyHz) {
    double loudest = 0;
    // Windows keep a short burst visible: a quarter second at 0.5 in a five-second track would
    // average to 0.025 over the whole, but shows 0.5 in its own window. A tail shorter than 12000
    // samples is not examined, so 50000 samples give four windows and leave 2000 out.
    for (std::size_t begin = 0; begin + 12000 <= samples.size(); begin += 12000)
        loudest = std::max(loudest, toneAmplitude(samples, frequencyHz, begin, begin + 12000));
    return loudest;
}

// The default microphone goes away mid-recording. The server moves our stream to what is left,
// a monitor of an output (PulseAudio), or ends it (PipeWire may do either): the microphone
// track must end there and never hold the computer's output, not even of an application left
// out of the capture, while the system track goes on.
TEST(CaptureEngine, ALostMicrophoneEndsItsTrackThereAndNeverRecordsTheOutput) {
    // All three complete whole cycles in a 12000-sample window (110, 220 and 325), so the loud
    // voice adds next to nothing at the applications' frequencies and the 0.02 limit below can be
    // strict.
    constexpr double appAHz = 440, appBHz = 880, voiceHz = 1300;
    PulseAudioTestServer server;
    TemporaryDirectory tones("tones");
    auto appA = playAsApplication(writeTone(tones / "a.wav", appAHz, 60), "com.example.a", "AppA");
    auto appB = playAsApplication(writeTone(tones / "b.wav", appBHz, 60), "com.example.b", "AppB");
    ChildProcess voice("exec paplay -d micfeed '" +
                       writeTone(tones / "voice.wav", voiceHz, 60).string() + "'");
    EngineFixture fixture;
    auto engine = fixture.engine();
    std::atomic<int> losses{0};
    engine->setOnMicrophoneLost([&] { ++losses; });
    // Only AppA is selected. AppB plays into the same output, so it would be heard in the
    // microphone track if that track ever followed the output's monitor.
    const auto dir = engine->start(CaptureScope::includingApps({"com.example.a"}), std::nullopt);
    ASSERT_TRUE(waitForTone(dir / "mic.caf", voiceHz));
    ASSERT_TRUE(waitForTone(dir / "system.caf", appAHz));
    // No loss may be reported while the microphone still works; otherwise the wait after the
    // unload would pass for the wrong reason.
    EXPECT_EQ(losses.load(), 0);

    unloadModuleWith(server, "source_name=virtmic");
    ASSERT_TRUE(waitUntil([&] { return losses.load() > 0; }));
    // Measured after the loss was reported. The equal size after the stop shows that the track had
    // already ended when the handler was called.
    const auto micBytesAtLoss = audioBytes(dir / "mic.caf");
    // Two more seconds of the meeting reach the system track meanwhile.
    const auto systemBytesAtLoss = audioBytes(dir / "system.caf");
    // 2 * 48000 * 8 = 768000 bytes are two seconds of stereo floats. This gives a microphone
    // stream moved to the monitor time to record something before the stop.
    ASSERT_TRUE(waitUntil(
        [&] { return audioBytes(dir / "system.caf") >= systemBytesAtLoss + 2 * 48000 * 8; }));

    const auto stopped = engine->stop(false);
    EXPECT_EQ(stopped.manifest.status, SessionStatus::finished) << "the audio stays usable";
    EXPECT_EQ(losses.load(), 1);
    EXPECT_EQ(audioBytes(dir / "mic.caf"), micBytesAtLoss) << "nothing after the loss";
    const auto mic = readChannels(dir / "mic.caf");
    ASSERT_EQ(mic.size(), 1u);
    // The last half second still holds the voice, so the track was not padded with silence after
    // the loss.
    EXPECT_GT(toneAmplitude(mic[0], voiceHz, mic[0].size() - 24000), 0.2)
        << "the voice up to the loss is kept";
    EXPECT_LT(loudestWindow(mic[0], appAHz), 0.02);
    EXPECT_LT(loudestWindow(mic[0], appBHz), 0.02);
    const auto system = readChannels(dir / "system.caf");
    ASSERT_EQ(system.size(), 2u);
    // Two more seconds went into the system track; asking for a lead of just over one leaves room
    // for the streams having started at different moments.
    EXPECT_GT(system[0].size(), mic[0].size() + 48000);
    // The lines are read directly here, so the test takes the lock itself. The reason after the
    // colon can vary, so the search compares the beginning of the line, which contains() cannot
    // do.
    std::lock_guard guard(fixture.log.lock);
    EXPECT_NE(std::find_if(fixture.log.lines.begin(), fixture.log.lines.end(),
                           [](const std::string& line) {
                               return line.rfind("[MicrophoneCapture] The microphone is lost: ",
                                                 0) == 0;
                           }),
              fixture.log.lines.end());
}

TEST(CaptureEngine, SystemAudioStartFailureMovesTheEmptyTracksAside) {
    PulseAudioTestServer server;
    EngineFixture fixture;
    const auto message = failureMessage([&] {
        // No client with this application id is playing, so the system capture refuses to start
        // and neither track has received audio.
        fixture.engine()->start(CaptureScope::includingApps({"com.example.absent"}), std::nullopt);
    });
    EXPECT_EQ(message, "None of the selected apps for the capture-scope filter "
                       "(com.example.absent) are currently open. Open one of them, or switch the "
                       "capture scope to \"System audio: everything\".");
    const auto folders = fixture.sessionFolders();
    // Unlike a refused microphone, this failure comes after the session was created, so the folder
    // stays behind with its manifest marked failed.
    ASSERT_EQ(folders.size(), 1u);
    const auto& dir = folders[0];
    EXPECT_EQ(fixture.store.loadManifest(dir).status, SessionStatus::failed);
    for (const std::string track : {"mic.caf", "system.caf"}) {
        // Each empty track is moved, not copied, into "failed", with a text file beside it that
        // says why.
        EXPECT_FALSE(std::filesystem::exists(dir / track));
        EXPECT_TRUE(std::filesystem::exists(dir / "failed" / track));
        EXPECT_EQ(readTextFile(dir / "failed" / (track + ".error.txt")),
                  "captureFailed(\"Capture start failed before any audio was recorded.\")");
    }
    // Idle sleep is held off only once the start has succeeded, so a failed start has nothing to
    // release.
    EXPECT_TRUE(fixture.idle->beginReasons().empty());
    EXPECT_TRUE(clientSourceOutputs().empty());
}

TEST(CaptureEngine, MicrophoneStartFailureAfterSystemAudioKeepsTheAudio) {
    PulseAudioTestServer server;
    server.addPipeSource("vanishing", "Vanishing Mic", 48000, 1);
    EngineFixture fixture;
    // The microphone is prepared while its source exists; the source is gone when it starts.
    auto engine = fixture.engine([&](const std::optional<std::string>& deviceUID) {
        // Building the capture looks the device up successfully; the unload that follows makes its
        // later start fail. That places the failure after the system audio is already running.
        auto mic = std::make_unique<MicrophoneCapture>(deviceUID);
        unloadModuleWith(server, "source_name=vanishing");
        // Waits until the server no longer lists the source, so the start cannot still find it.
        EXPECT_TRUE(waitUntil([&] {
            const auto names = server.sourceNames();
            return std::find(names.begin(), names.end(), "vanishing") == names.end();
        }));
        return mic;
    });
    const auto message = failureMessage(
        [&] { engine->start(CaptureScope::allSystemAudio(), std::string("vanishing")); });
    // The text lacks the "Could not initialize microphone capture" prefix, because here the
    // microphone was prepared and failed on starting.
    EXPECT_EQ(message, "Requested input microphone \"vanishing\" was not found among the "
                       "available input devices.");

    const auto folders = fixture.sessionFolders();
    ASSERT_EQ(folders.size(), 1u);
    const auto& dir = folders[0];
    const auto manifest = fixture.store.loadManifest(dir);
    // Interrupted rather than failed, because system.caf already holds audio worth recovering. For
    // the same reason both tracks stay in place, even the microphone's, which got no first buffer.
    EXPECT_EQ(manifest.status, SessionStatus::interrupted);
    EXPECT_TRUE(manifest.systemFirstBufferTime);
    EXPECT_FALSE(manifest.micFirstBufferTime);
    EXPECT_GT(audioBytes(dir / "system.caf"), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "mic.caf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "failed"));
    EXPECT_TRUE(fixture.log.contains(
        "[CaptureEngine] Capture start failed AFTER audio was recorded; session marked "
        "interrupted -- run `sorvel recover` to turn the partial audio into a note."));
    EXPECT_TRUE(clientSourceOutputs().empty()) << "the system-audio stream was stopped";
    EXPECT_TRUE(fixture.idle->beginReasons().empty());
    EXPECT_TRUE(FolderLock::tryLock(dir).has_value()) << "left to recovery";
}

TEST(CaptureEngine, UserStopOfTheSystemStreamIsJudgedByTheHandler) {
    PulseAudioTestServer server;
    for (const bool handlerInstalled : {false, true}) {
        SCOPED_TRACE(handlerInstalled ? "handler installed" : "no handler");
        EngineFixture fixture;
        auto engine = fixture.engine();
        std::atomic<int> stopCalls{0};
        const auto dir = engine->start(CaptureScope::allSystemAudio(), std::nullopt);
        // Installed while recording: handed to the running capture at once.
        if (handlerInstalled)
            engine->setOnSystemStreamStopped([&] { ++stopCalls; });
        ASSERT_TRUE(waitForAudio(dir));
        const auto ours = clientSourceOutputs("speakers.monitor");
        // Exactly one stream must be found: the index is used below, and a second one would leave
        // it unclear which stream to kill.
        ASSERT_EQ(ours.size(), 1u);
        OutsideClient outsider;
        // A stream ended by another client is what the engine treats as a stop by the user, as
        // opposed to a failed connection.
        outsider.killSourceOutput(ours[0]);
        if (handlerInstalled) {
            ASSERT_TRUE(waitUntil([&] { return stopCalls.load() == 1; }));
            const auto stopped = engine->stop(true);
            // This status comes from the processing still to follow, not from the lost stream:
            // with a handler installed the stop returns normally instead of throwing.
            EXPECT_EQ(stopped.manifest.status, SessionStatus::interrupted);
            EXPECT_EQ(stopCalls.load(), 1);
            continue;
        }
        // Without a handler nobody learns of the stop until the user stops the recording.
        ASSERT_TRUE(waitUntil([&] { return clientSourceOutputs("speakers.monitor").empty(); }));
        const auto message = failureMessage([&] { engine->stop(false); });
        // Read after the stop, when the track no longer grows, so the number matches the one in
        // the message.
        const auto systemBytes = audioBytes(dir / "system.caf");
        EXPECT_EQ(message,
                  "Capture produced unusable audio: system.caf's capture stream died "
                  "mid-recording: the user stopped system-audio capture (the sound server "
                  "stopped the capture stream); audio after that point is missing (" +
                      std::to_string(systemBytes) +
                      " byte(s) captured before the failure are preserved; audio after it is "
                      "missing). Session marked interrupted; files preserved in " +
                      dir.string());
        EXPECT_EQ(fixture.store.loadManifest(dir).status, SessionStatus::interrupted);
        // The stop throws, yet it must still release the hold on idle sleep and, below, the folder
        // lock.
        EXPECT_EQ(fixture.idle->endCallCount(), 1);
        EXPECT_TRUE(FolderLock::tryLock(dir).has_value()) << "left to recovery";
    }
}

TEST(CaptureEngine, IdleSleepInhibitorIsHeldWhileRecordingAndOptional) {
    PulseAudioTestServer server;
    TemporaryDirectory tmp("bus");
    // Asks the login service on the private bus for its current inhibitors and returns the raw
    // reply, which the checks search as text.
    const auto inhibitors = [](const PrivateDBus& bus) {
        return bus
            .gdbus(PrivateDBus::Bus::system,
                   "call --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 "
                   "--method org.freedesktop.login1.Manager.ListInhibitors")
            .output;
    };
    {
        PrivateDBus bus(tmp.path());
        // A mock of the login service answers here, so the real preventer can be used without
        // touching the machine's own session.
        bus.startService(PrivateDBus::Bus::system, "org.freedesktop.login1",
                         "/usr/bin/python3 -m dbusmock --system --template logind >/dev/null");
        EngineFixture fixture;
        auto engine = fixture.engine({}, std::make_shared<SystemIdleSleepPreventer>());
        const auto dir = engine->start(CaptureScope::allSystemAudio(), std::nullopt);
        EXPECT_NE(inhibitors(bus).find("'idle', 'Sorvel', 'Sorvel is recording a meeting', "
                                       "'block'"),
                  std::string::npos)
            << inhibitors(bus);
        ASSERT_TRUE(waitForAudio(dir));
        engine->stop(true);
        // Polled, because the service may notice the release a moment after the stop has returned.
        EXPECT_TRUE(waitUntil([&] { return inhibitors(bus).find("Sorvel") == std::string::npos; }))
            << inhibitors(bus);
    }
    // No bus at all: the recording works just the same.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (tmp / "none").string()).c_str(), 1);
    // Both addresses now name a socket that does not exist, so the preventer created below cannot
    // reach a bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (tmp / "none").string()).c_str(), 1);
    EngineFixture fixture;
    auto engine = fixture.engine({}, std::make_shared<SystemIdleSleepPreventer>());
    const auto dir = engine->start(CaptureScope::allSystemAudio(), std::nullopt);
    ASSERT_TRUE(waitForAudio(dir));
    // A preventer that cannot reach its service must not turn a good recording into a failed or
    // interrupted one.
    EXPECT_EQ(engine->stop(false).manifest.status, SessionStatus::finished);
}
