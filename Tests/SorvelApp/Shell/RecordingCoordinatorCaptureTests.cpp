// The recording coordinator over the real capture engine against a private sound server: the
// session folder, the level, the title in the manifest, the hand-off to processing and a
// system-audio stop from outside.
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Shell/RecordingCoordinatorTestSupport.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "SorvelCore/CaptureEngine/CAFTrackWriter.hpp"
#include "SorvelCore/CaptureEngine/CaptureEngineTestSupport.hpp"
#include "Support/PulseAudioTestServer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sorvel {
namespace {

using test::awaitTask;
using test::waitFor;

std::int64_t audioBytes(const std::filesystem::path& track) {
    std::error_code error;
    const auto size = std::filesystem::file_size(track, error);
    return error ? 0 : static_cast<std::int64_t>(size) - CAFTrackWriter::audioDataOffset;
}

// What processing saw when the coordinator handed a session over.
struct HandOff {
    std::filesystem::path sessionDir;
    SessionStatus statusAtHandOff = SessionStatus::recording;
    std::optional<std::string> titleAtHandOff;
    // The recording's lock came along, still held, so no other process had the session.
    bool lockHandedOn = false;
};

class RecordingProcess {
public:
    std::vector<HandOff> handOffs;

    QCoro::Task<PipelineRunResult> run(RecordedSessionProcessor::Request request) {
        const auto manifest = request.sessionStore.loadManifest(request.sessionDir);
        handOffs.push_back({request.sessionDir, manifest.status, manifest.meetingTitle,
                            request.heldLock && request.heldLock->held() &&
                                !FolderLock::tryLock(request.sessionDir)});
        PipelineRunResult result;
        result.noteURL = request.vaultFolder / "note.md";
        co_return result;
    }
};

// The coordinator over the real engine (recording under the store) that hands its sessions to
// `process`.
RecordingCoordinator::Collaborators realEngine(const SessionStore& store,
                                               const std::shared_ptr<RecordingProcess>& process,
                                               const RecordingSettings& settings) {
    return {
        .makeCaptureEngine = {},
        .process =
            [process](RecordedSessionProcessor::Request request) {
                return process->run(std::move(request));
            },
        .makeTranscriber = [] { return std::shared_ptr<Transcribing>(); },
        .clock = nullptr,
        .settingsProvider = [settings] { return settings; },
        .sessionStore = store,
    };
}

TEST(RecordingCoordinatorCapture, RecordsAndHandsTheSessionToProcessing) {
    test::PulseAudioTestServer server;
    test::TemporaryDirectory folder("capture");
    const SessionStore store(folder.path() / "recordings");
    auto process = std::make_shared<RecordingProcess>();
    RecordingSettings settings;
    settings.vaultFolder = folder.path() / "vault";
    RecordingCoordinator coordinator(realEngine(store, process, settings));

    coordinator.setTitle("Kick-off");
    coordinator.toggle();
    ASSERT_TRUE(waitFor([&] { return !coordinator.isStartingRecording(); }));
    ASSERT_EQ(coordinator.state(), RecordingState::recording());
    ASSERT_TRUE(coordinator.activeSessionDir());
    const auto sessionDir = *coordinator.activeSessionDir();
    EXPECT_EQ(sessionDir.parent_path(), store.baseDirectory());
    EXPECT_TRUE(std::filesystem::exists(sessionDir / "manifest.json"));

    // A tone spoken into the virtual microphone moves the level meter.
    EXPECT_EQ(coordinator.currentLevelDBFS(), -160.0f);
    const auto tone = test::writeTone(folder.path() / "tone.wav", 440, 30);
    test::ChildProcess speaker("exec paplay -d micfeed '" + tone.string() + "' 2>/dev/null");
    ASSERT_TRUE(waitFor([&] { return coordinator.currentLevelDBFS() > -20.0f; }))
        << "level stayed at " << coordinator.currentLevelDBFS();

    for (const char* title : {"Kick-off v2", "Kick-off v3", "Kick-off final"})
        coordinator.setTitle(title);
    ASSERT_TRUE(waitFor([&] { return coordinator.titleSaveState() == NotesSaveState::saved(); }));
    EXPECT_EQ(store.loadManifest(sessionDir).meetingTitle,
              std::optional<std::string>("Kick-off final"));

    ASSERT_TRUE(waitFor([&] {
        return audioBytes(sessionDir / "system.caf") > 0 && audioBytes(sessionDir / "mic.caf") > 0;
    }));
    coordinator.toggle();
    awaitTask(coordinator.waitForInFlightToggle());
    EXPECT_EQ(coordinator.state(), RecordingState::done(folder.path() / "vault" / "note.md"));
    ASSERT_EQ(process->handOffs.size(), 1u);
    EXPECT_EQ(process->handOffs[0].sessionDir, sessionDir);
    EXPECT_EQ(process->handOffs[0].statusAtHandOff, SessionStatus::interrupted);
    EXPECT_EQ(process->handOffs[0].titleAtHandOff, std::optional<std::string>("Kick-off final"));
    EXPECT_TRUE(process->handOffs[0].lockHandedOn);
    EXPECT_TRUE(test::clientSourceOutputs().empty()) << "both capture streams ended";
}

// The default microphone goes away while recording: the coordinator remembers it and tells the
// user once, and the meeting goes on to its note.
TEST(RecordingCoordinatorCapture, ALostMicrophoneIsToldOnceAndTheMeetingGoesOn) {
    test::PulseAudioTestServer server;
    test::TemporaryDirectory folder("capture");
    const SessionStore store(folder.path() / "recordings");
    auto process = std::make_shared<RecordingProcess>();
    RecordingSettings settings;
    settings.vaultFolder = folder.path() / "vault";
    int told = 0;
    auto collaborators = realEngine(store, process, settings);
    collaborators.onMicrophoneLost = [&] { ++told; };
    RecordingCoordinator coordinator(std::move(collaborators));
    coordinator.toggle();
    ASSERT_TRUE(waitFor([&] { return coordinator.state() == RecordingState::recording(); }));
    const auto sessionDir = *coordinator.activeSessionDir();
    ASSERT_TRUE(waitFor([&] { return audioBytes(sessionDir / "mic.caf") > 0; }));
    EXPECT_FALSE(coordinator.microphoneLost());

    test::unloadModuleWith(server, "source_name=virtmic");
    ASSERT_TRUE(waitFor([&] { return coordinator.microphoneLost(); }));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(coordinator.state(), RecordingState::recording());

    coordinator.toggle();
    ASSERT_TRUE(waitFor([&] { return process->handOffs.size() == 1; }));
    EXPECT_EQ(process->handOffs[0].sessionDir, sessionDir);
    EXPECT_EQ(told, 1);
}

TEST(RecordingCoordinatorCapture, AnOutsideStopOfTheSystemStreamStopsAndProcesses) {
    test::PulseAudioTestServer server;
    test::TemporaryDirectory folder("capture");
    const SessionStore store(folder.path() / "recordings");
    auto process = std::make_shared<RecordingProcess>();
    RecordingSettings settings;
    settings.vaultFolder = folder.path() / "vault";
    RecordingCoordinator coordinator(realEngine(store, process, settings));
    std::vector<RecordingState> states;
    coordinator.setOnStateChange([&](const RecordingState& state) { states.push_back(state); });

    coordinator.toggle();
    ASSERT_TRUE(waitFor([&] { return coordinator.state() == RecordingState::recording(); }));
    const auto sessionDir = *coordinator.activeSessionDir();
    ASSERT_TRUE(waitFor([&] {
        return audioBytes(sessionDir / "system.caf") > 0 && audioBytes(sessionDir / "mic.caf") > 0;
    }));
    const auto ours = test::clientSourceOutputs("speakers.monitor");
    ASSERT_EQ(ours.size(), 1u);
    test::OutsideClient().killSourceOutput(ours[0]);

    ASSERT_TRUE(waitFor([&] { return process->handOffs.size() == 1; }));
    ASSERT_TRUE(
        waitFor([&] { return coordinator.state().stateCase() == RecordingState::Case::done; }));
    EXPECT_EQ(process->handOffs[0].sessionDir, sessionDir);
    EXPECT_EQ(process->handOffs[0].statusAtHandOff, SessionStatus::interrupted)
        << "a user stop with a handler installed leaves usable audio";
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[1], RecordingState::transcribing());
}

} // namespace
} // namespace sorvel
