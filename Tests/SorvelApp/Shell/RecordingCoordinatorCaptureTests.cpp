// The recording coordinator over the real capture engine against a private sound server: the
// session folder, the level, the title in the manifest, the hand-off to processing and a
// system-audio stop from outside.
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Shell/RecordingCoordinatorTestSupport.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Panel/PanelViewModel.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelCore/CaptureEngine/CAFTrackWriter.hpp"
#include "SorvelCore/CaptureEngine/CaptureEngine.hpp"
#include "SorvelCore/CaptureEngine/CaptureEngineTestSupport.hpp"
#include "SorvelCore/CaptureEngine/MicrophoneCapture.hpp"
#include "SorvelCore/Contracts/FakeIdleSleepPreventer.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Contracts/SystemIDGenerator.hpp"
#include "Support/PulseAudioTestServer.hpp"
#include "Support/SmallTmpfs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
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

// The size of the audio a track's header claims, in bytes.
std::int64_t claimedAudioBytes(const std::filesystem::path& track) {
    std::ifstream in(track, std::ios::binary);
    in.seekg(CAFTrackWriter::dataChunkSizeOffset);
    unsigned char size[8] = {};
    in.read(reinterpret_cast<char*>(size), sizeof size);
    std::int64_t value = 0;
    for (unsigned char byte : size)
        value = (value << 8) | byte;
    return value - 4; // the edit count
}

std::vector<std::filesystem::path> foldersIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        found.push_back(entry.path());
    return found;
}

// The disk holding the recordings fills up while recording. The coordinator hears of the first
// failed write at once: it says so (the notification's hook and the panel's notice) and ends
// the recording there, before anyone presses Stop; the audio written until then stays on disk,
// each track whole up to its last good write, and the session goes on to processing or stays
// for recovery.
TEST(RecordingCoordinatorCapture, ADiskThatFillsUpEndsTheRecordingAtOnceAndKeepsTheAudio) {
    test::PulseAudioTestServer server;
    // About two seconds of both tracks.
    test::SmallTmpfs disk(1024 * 1024);
    ASSERT_TRUE(disk.mounted()) << "no private tmpfs could be mounted";
    test::TemporaryDirectory folder("capture");
    const SessionStore store(disk.path() / "recordings");
    auto process = std::make_shared<RecordingProcess>();
    RecordingSettings settings;
    settings.vaultFolder = folder.path() / "vault";
    auto collaborators = realEngine(store, process, settings);
    std::vector<QString> told;
    collaborators.onRecordingWriteFailed = [&](const QString& message) { told.push_back(message); };
    std::vector<std::string> log;
    collaborators.log = [&](const std::string& line) { log.push_back(line); };
    RecordingCoordinator coordinator(std::move(collaborators));
    PanelViewModel panel(PanelViewModel::Collaborators{
        .coordinator = &coordinator,
        .settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>()),
    });
    std::vector<RecordingState> states;
    coordinator.setOnStateChange([&](const RecordingState& state) { states.push_back(state); });
    const auto tone = test::writeTone(folder.path() / "tone.wav", 440, 30);
    test::ChildProcess speaker("exec paplay -d micfeed '" + tone.string() + "' 2>/dev/null");

    coordinator.toggle();
    ASSERT_TRUE(waitFor([&] { return coordinator.state() == RecordingState::recording(); }));
    const auto sessionDir = *coordinator.activeSessionDir();
    // No toggle from here on: the full disk alone must end the recording.
    ASSERT_TRUE(waitFor([&] { return coordinator.state() != RecordingState::recording(); },
                        std::chrono::seconds(60)));
    const QString fullDisk =
        QStringLiteral("Recording stopped: the disk holding your recordings is full. The audio "
                       "recorded until then is kept.");
    ASSERT_EQ(told, std::vector<QString>{fullDisk});
    EXPECT_EQ(coordinator.writeFailureMessage(), fullDisk);
    EXPECT_EQ(panel.panelNotice(), fullDisk);
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[0], RecordingState::recording());
    EXPECT_EQ(states[1], RecordingState::transcribing()) << "stopped by the failure itself";
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "[RecordingCoordinator] Recording ended: its audio could not be written "
                        "(No space left on device)"),
              log.end());

    awaitTask(coordinator.waitForInFlightToggle());
    // The stop's last manifest write may or may not still fit: then the written audio goes on
    // to its note, else the session waits for recovery with the user told what happened.
    if (process->handOffs.empty()) {
        EXPECT_EQ(coordinator.state(), RecordingState::error(fullDisk.toStdString()));
        const auto unfinished = store.findUnfinishedSessions();
        EXPECT_NE(std::find(unfinished.begin(), unfinished.end(), sessionDir), unfinished.end());
    } else {
        ASSERT_EQ(process->handOffs.size(), 1u);
        EXPECT_EQ(process->handOffs[0].sessionDir, sessionDir);
        EXPECT_EQ(coordinator.state().stateCase(), RecordingState::Case::done);
    }
    std::int64_t kept = 0;
    for (const char* track : {"mic.caf", "system.caf"}) {
        SCOPED_TRACE(track);
        const auto file = sessionDir / track;
        EXPECT_EQ(audioBytes(file), claimedAudioBytes(file)) << "the file ends at its last write";
        const auto channels = test::readChannels(file);
        ASSERT_FALSE(channels.empty());
        kept += static_cast<std::int64_t>(channels[0].size());
    }
    EXPECT_GT(kept, 48000) << "the audio before the disk filled up is kept";
}

// A start whose files cannot be stored says what failed, in the log too, and leaves no empty
// session folder; a refused microphone keeps its own message.
TEST(RecordingCoordinatorCapture, AStartThatCannotStoreItsFilesSaysWhatFailed) {
    test::PulseAudioTestServer server;
    test::SmallTmpfs disk(256 * 1024);
    ASSERT_TRUE(disk.mounted()) << "no private tmpfs could be mounted";
    disk.fill();
    test::TemporaryDirectory folder("capture");
    test::writeTextFile(folder / "in-the-way", "");
    const auto refusingMicrophone = [](const std::optional<std::string>& uid) {
        return std::make_unique<MicrophoneCapture>(
            uid, MicrophoneAuthorization([] { return MicrophoneAuthorization::Status::denied; }));
    };
    struct Row {
        const char* name;
        std::filesystem::path base;
        CaptureEngine::MicrophoneFactory microphone;
        std::string message;
        std::optional<RecordingErrorAction> action;
        std::string logged;
    };
    const auto fullBase = disk.path() / "recordings";
    const auto blockedBase = folder / "in-the-way" / "recordings";
    const std::vector<Row> rows = {
        {"no space",
         fullBase,
         {},
         "Could not start recording: the disk holding your recordings is full (" +
             fullBase.string() + ").",
         std::nullopt,
         "No space left on device"},
        {"folder not creatable",
         blockedBase,
         {},
         "Could not start recording: Sorvel couldn't create the folder " + blockedBase.string() +
             " (Not a directory).",
         std::nullopt,
         "Could not create recordings directory at " + blockedBase.string()},
        {"permission refused", folder / "recordings", refusingMicrophone,
         "Could not start recording. Sorvel needs microphone and system-audio access.",
         RecordingErrorAction::grantAccess, "Microphone access is denied or restricted."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SessionStore store(row.base);
        auto process = std::make_shared<RecordingProcess>();
        RecordingSettings settings;
        settings.vaultFolder = folder.path() / "vault";
        auto collaborators = realEngine(store, process, settings);
        collaborators.makeCaptureEngine = [store, microphone = row.microphone] {
            return std::make_shared<CaptureEngine>(
                store, std::make_shared<SystemClock>(), std::make_shared<SystemIDGenerator>(),
                std::make_shared<FakeIdleSleepPreventer>(), microphone);
        };
        std::vector<std::string> log;
        collaborators.log = [&](const std::string& line) { log.push_back(line); };
        RecordingCoordinator coordinator(std::move(collaborators));

        coordinator.toggle();
        awaitTask(coordinator.waitForInFlightToggle());
        EXPECT_EQ(coordinator.state(), RecordingState::error(row.message, row.action));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log[0].starts_with("[RecordingCoordinator] Recording could not start: "))
            << log[0];
        EXPECT_NE(log[0].find(row.logged), std::string::npos) << log[0];
        EXPECT_TRUE(foldersIn(row.base).empty()) << "no session folder is left behind";
    }
}

// With room for the session's manifest but not for its tracks, the full disk is told by the
// recordings folder, not by the session folder made inside it.
TEST(RecordingCoordinatorCapture, AFullDiskIsToldByTheRecordingsFolder) {
    test::PulseAudioTestServer server;
    test::SmallTmpfs disk(256 * 1024);
    ASSERT_TRUE(disk.mounted()) << "no private tmpfs could be mounted";
    const auto base = disk.path() / "recordings";
    std::filesystem::create_directories(base);
    disk.fill();
    const auto filler = disk.path() / "filler";
    std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - 4096);
    test::TemporaryDirectory folder("capture");
    const SessionStore store(base);
    auto process = std::make_shared<RecordingProcess>();
    RecordingSettings settings;
    settings.vaultFolder = folder.path() / "vault";
    auto collaborators = realEngine(store, process, settings);
    std::vector<std::string> log;
    collaborators.log = [&](const std::string& line) { log.push_back(line); };
    RecordingCoordinator coordinator(std::move(collaborators));

    coordinator.toggle();
    awaitTask(coordinator.waitForInFlightToggle());

    EXPECT_EQ(coordinator.state(),
              RecordingState::error("Could not start recording: the disk holding your recordings "
                                    "is full (" +
                                    base.string() + ")."));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(base.string() + "/"), std::string::npos)
        << "the log still names the file that could not be written: " << log[0];
}

// A sound server that takes connections but never answers them (stopped, as on a machine too
// busy to serve it): the panel says the start runs while it waits, the start ends naming the
// server with "Try again" instead of asking for access, the log keeps the library's word for
// it, and once the server answers again "Try again" records.
TEST(RecordingCoordinatorCapture, ASoundServerThatDoesNotAnswerIsNamedAndTryAgainRecords) {
    test::PulseAudioTestServer server;
    test::TemporaryDirectory folder("capture");
    const SessionStore store(folder.path() / "recordings");
    auto process = std::make_shared<RecordingProcess>();
    RecordingSettings settings;
    settings.vaultFolder = folder.path() / "vault";
    auto collaborators = realEngine(store, process, settings);
    std::vector<std::string> log;
    collaborators.log = [&](const std::string& line) { log.push_back(line); };
    RecordingCoordinator coordinator(std::move(collaborators));
    PanelViewModel panel(PanelViewModel::Collaborators{
        .coordinator = &coordinator,
        .settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>()),
    });

    server.stall();
    panel.toggle();
    EXPECT_EQ(panel.statusText(), QString::fromUtf8(PanelViewModel::startingText));
    // The connection's own limit is 10 s; a loaded machine gets room past it.
    awaitTask(coordinator.waitForInFlightToggle(), std::chrono::seconds(60));
    server.resume();
    EXPECT_EQ(coordinator.state(),
              RecordingState::error(RecordingCoordinator::soundServerNotAnsweringMessage,
                                    RecordingErrorAction::tryAgain));
    EXPECT_EQ(panel.errorActionTitle(), "Try again");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("Cannot reach the sound server: Timeout"), std::string::npos) << log[0];
    EXPECT_TRUE(foldersIn(store.baseDirectory()).empty()) << "no session folder is left behind";

    panel.performErrorAction();
    EXPECT_EQ(panel.statusText(), QString::fromUtf8(PanelViewModel::startingText));
    awaitTask(coordinator.waitForInFlightToggle(), std::chrono::seconds(60));
    ASSERT_EQ(coordinator.state(), RecordingState::recording());
    ASSERT_TRUE(coordinator.activeSessionDir());
    EXPECT_TRUE(waitFor([&] {
        return audioBytes(*coordinator.activeSessionDir() / "system.caf") > 0;
    })) << "the server serves the recording";
    // Only to end the capture before the server goes; how a meeting this short ends is not
    // this test's matter.
    coordinator.toggle();
    awaitTask(coordinator.waitForInFlightToggle());
}

// The chosen microphone is unplugged (a source the server does not have): the start says the
// microphone is not connected and offers another, not access; once a source of that name is
// there again the text goes by itself, and the next start records.
TEST(RecordingCoordinatorCapture, AnUnpluggedMicrophoneIsNamedAndItsReturnClearsTheFailure) {
    test::PulseAudioTestServer server;
    test::TemporaryDirectory folder("capture");
    const SessionStore store(folder.path() / "recordings");
    auto process = std::make_shared<RecordingProcess>();
    RecordingSettings settings;
    settings.vaultFolder = folder.path() / "vault";
    settings.micDeviceUID = "usbheadset";
    auto collaborators = realEngine(store, process, settings);
    collaborators.microphoneCheckInterval = std::chrono::milliseconds(20);
    RecordingCoordinator coordinator(std::move(collaborators));
    PanelViewModel panel(PanelViewModel::Collaborators{
        .coordinator = &coordinator,
        .settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>()),
    });

    panel.toggle();
    awaitTask(coordinator.waitForInFlightToggle(), std::chrono::seconds(60));
    EXPECT_EQ(coordinator.state(),
              RecordingState::error(RecordingCoordinator::microphoneNotConnectedMessage,
                                    RecordingErrorAction::chooseMicrophone));
    EXPECT_EQ(panel.errorActionTitle(), QString::fromUtf8("Choose microphone…"));
    EXPECT_TRUE(foldersIn(store.baseDirectory()).empty()) << "no session folder is left behind";

    server.addPipeSource("usbheadset", "USB Headset", 48000, 1);
    EXPECT_TRUE(waitFor([&] { return coordinator.state() == RecordingState::idle(); }))
        << "the text outlives the microphone's return";
    EXPECT_FALSE(panel.errorMessage().has_value());

    panel.toggle();
    awaitTask(coordinator.waitForInFlightToggle(), std::chrono::seconds(60));
    ASSERT_EQ(coordinator.state(), RecordingState::recording());
    coordinator.toggle();
    awaitTask(coordinator.waitForInFlightToggle());
}

} // namespace
} // namespace sorvel
