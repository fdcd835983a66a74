// The environment builds the note queue, note history, vault presenter and notification router
// itself and joins them to the meeting flow: these tests reach each service through the seams the
// meeting functions use, with a real notification server where one is needed.
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Feedback/WatchFolderSupervisor.hpp"
#include "SorvelApp/Panel/PanelViewModel.hpp"
#include "SorvelApp/Platform/DesktopNotificationCenter.hpp"
#include "SorvelApp/SorvelApp.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/NoteHistoryReconciliation.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/RecordingNotifier.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/Support/VaultReachability.hpp"
#include "SorvelApp/TrayIconPresenter.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelApp/WindowRouting.hpp"

#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/NotificationServer.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "RecordingCoordinatorTestSupport.hpp"
#include "SorvelCore/Contracts/FixedIDGenerator.hpp"
#include "SorvelCore/WatchFolder/WatchFileOutcome.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QWidget>

#include <cstdlib>

namespace sorvel {
namespace {

namespace fs = std::filesystem;

const std::string plannedName = "2026-03-05-1407-a1b2-weekly-sync.md";

// An environment with every seam left to the environment, over fake capture engines.
class EnvironmentWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv(RecordingCoordinator::recordingsDirectoryVariable, (folder / "recordings").c_str(),
                 1);
        fs::create_directories(vault);
        settings->setVaultPath(vault.string());
        windows.registerWindow(QString::fromLatin1(WindowRouter::mainId), [this] {
            opened.push_back(WindowRouter::mainId);
            return std::make_unique<QWidget>();
        });
    }
    void TearDown() override { ::unsetenv(RecordingCoordinator::recordingsDirectoryVariable); }

    std::unique_ptr<AppEnvironment> makeEnvironment(MeetingProcessing::Services services = {}) {
        return std::make_unique<AppEnvironment>(AppEnvironment::Dependencies{
            .settings = settings,
            .keychain = std::make_shared<test::NoKeyStore>(),
            .windows = &windows,
            .log = [](const std::string&) {},
            .anthropic = AnthropicEndpoint::official(),
            .meetingServices = std::move(services),
            .makeCaptureEngine =
                [this] { return std::make_shared<test::FakeCaptureEngine>(store, 1772719629.0); },
        });
    }

    static fs::path dataHome() { return fs::path(std::getenv("XDG_DATA_HOME")); }

    test::TemporaryDirectory folder{"environment-wiring"};
    fs::path vault = folder / "vault";
    SessionStore store{folder / "recordings"};
    std::shared_ptr<AppSettingsStore> settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    WindowRouter windows{nullptr};
    std::vector<std::string> opened;
};

TEST_F(EnvironmentWiringTest, QueueHistoryAndVaultPresenterLiveInTheirDefaultFolders) {
    const auto environment = makeEnvironment();
    ASSERT_TRUE(environment->noteQueue());
    ASSERT_TRUE(environment->noteHistory());
    ASSERT_NE(environment->vaultErrorPresenter(), nullptr);
    EXPECT_EQ(environment->noteQueue()->queueDirectory(), dataHome() / "Sorvel" / "queue");
    EXPECT_EQ(environment->noteHistory()->historyDirectory(), dataHome() / "Sorvel" / "history");
    const MeetingProcessing::Services& services = environment->meetingProcessing().services();
    EXPECT_TRUE(services.enqueueNote && services.noteWasQueued && services.recordMeetingHistory &&
                services.postRecordingStarted && services.postStartFailure);
    EXPECT_FALSE(environment->vaultErrorPresenter()->hasError());
}

TEST_F(EnvironmentWiringTest, SeamsTheCallerFilledAreKept) {
    int enqueued = 0;
    const auto environment = makeEnvironment(
        {.enqueueNote = [&enqueued](const std::string&, const std::string&) { ++enqueued; }});
    environment->meetingProcessing().services().enqueueNote("note", plannedName);
    EXPECT_EQ(enqueued, 1);
    EXPECT_EQ(environment->noteQueue()->pendingCount(), 0);
}

// While the vault cannot be written the note waits in the queue and the presenter reports it;
// the queued-note follow-up records it where it will be and re-probes, and once the vault is
// back that probe's flush writes it there.
TEST_F(EnvironmentWiringTest, AQueuedNoteIsRecordedReprobedAndFlushedOnceTheVaultIsBack) {
    settings->setVaultPath((folder / "missing").string());
    const auto environment = makeEnvironment();
    VaultErrorPresenter& presenter = *environment->vaultErrorPresenter();
    environment->meetingProcessing().services().enqueueNote("# Weekly sync\n", plannedName);
    EXPECT_EQ(environment->noteQueue()->pendingCount(), 1);
    EXPECT_TRUE(presenter.hasError());

    settings->setVaultPath(vault.string());
    bool flushed = false;
    QObject::connect(&presenter, &VaultErrorPresenter::flushesFinished, [&] { flushed = true; });
    environment->meetingProcessing().noteWasQueuedForMeeting(plannedName);
    const auto entries = environment->noteHistory()->recent(10);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().kind, NoteHistoryKind::meeting);
    EXPECT_EQ(entries.front().noteURL.toLocalFile().toStdString(), (vault / plannedName).string());

    ASSERT_TRUE(test::waitFor([&] { return flushed; }));
    EXPECT_EQ(environment->noteQueue()->pendingCount(), 0);
    EXPECT_TRUE(fs::exists(vault / plannedName));
    EXPECT_FALSE(presenter.hasError());
}

TEST_F(EnvironmentWiringTest, AWrittenNoteIsRecordedOnceAndAFailedRunNotAtAll) {
    const auto environment = makeEnvironment();
    environment->meetingProcessing().recordMeetingNoteInHistory(
        fs::path()); // a failed run has no note
    EXPECT_TRUE(environment->noteHistory()->recent(10).empty());
    const fs::path note = vault / plannedName;
    environment->meetingProcessing().recordMeetingNoteInHistory(note);
    environment->meetingProcessing().recordMeetingNoteInHistory(note);
    const auto entries = environment->noteHistory()->recent(10);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().noteURL.toLocalFile().toStdString(), note.string());
}

// A meeting's note is queued while the vault is away; the user chooses another vault and the
// flush writes the note there. Across a restart (new stores over the same files, and the launch's
// mending of the history from the finished session) the history lists the note once, where it is.
TEST_F(EnvironmentWiringTest, AQueuedNoteWrittenIntoANewlyChosenVaultIsListedOnceWhereItIs) {
    const fs::path oldVault = folder / "old-vault"; // never made: unreachable
    settings->setVaultPath(oldVault.string());
    auto environment = makeEnvironment();
    const fs::path session =
        store.createSession(FixedClock(1772719629), FixedIDGenerator("a1b2"), 16000, 1).directory;
    store.updatePlannedNoteFilename(session, plannedName);
    environment->meetingProcessing().services().enqueueNote("# Weekly sync\n", plannedName);
    environment->meetingProcessing().noteWasQueuedForMeeting(plannedName);
    store.updateStatus(session, SessionStatus::finished);
    ASSERT_EQ(environment->noteHistory()->recent(10).size(), 1u);

    settings->setVaultPath(vault.string());
    VaultErrorPresenter& presenter = *environment->vaultErrorPresenter();
    test::awaitTask(presenter.reachability().recheck());
    ASSERT_TRUE(test::waitFor([&] { return !presenter.isFlushing(); }));
    ASSERT_TRUE(fs::exists(vault / plannedName));
    EXPECT_FALSE(fs::exists(oldVault / plannedName));
    const auto listed = [](const NoteHistoryStore& history) {
        std::vector<std::string> paths;
        for (const auto& entry : history.recent(10))
            paths.push_back(entry.noteURL.toLocalFile().toStdString());
        return paths;
    };
    const std::vector<std::string> expected{(vault / plannedName).string()};
    EXPECT_EQ(listed(*environment->noteHistory()), expected) << "before the restart";
    environment.reset();

    const NoteHistoryStore history(dataHome() / "Sorvel" / "history");
    const NoteQueue queue(dataHome() / "Sorvel" / "queue");
    NoteHistoryReconciliation::recordMissing(
        history,
        NoteHistoryReconciliation::finishedNotes(
            {.ledgerDirectory = std::nullopt,
             .sessions = store,
             .notesDestination = vault,
             .noteIsQueued = [&](const std::string& name) { return queue.contains(name); }}));
    EXPECT_EQ(listed(history), expected) << "after the restart";
}

// The panel's "Last note" names the newest note of the history, whichever road put it there,
// and a panel built at the next launch starts with it.
TEST_F(EnvironmentWiringTest, TheLastNoteIsTheNewestInTheHistoryAcrossImportsAndRestarts) {
    auto environment = makeEnvironment();
    const std::string memo = "2026-03-05-1510-c3d4-voice-memo.md";
    const struct {
        const char* step;
        std::function<void(AppEnvironment&)> act;
        std::optional<QString> title;
    } steps[] = {
        {"nothing yet", [](AppEnvironment&) {}, std::nullopt},
        {"a meeting",
         [&](AppEnvironment& current) {
             current.meetingProcessing().recordMeetingNoteInHistory(vault / plannedName);
         },
         QStringLiteral("2026-03-05-1407-a1b2-weekly-sync")},
        {"a watch-folder import",
         [&](AppEnvironment& current) {
             current.watchFolderSupervisor().handleOutcome(
                 WatchFileOutcome::processed(vault / memo));
         },
         QStringLiteral("2026-03-05-1510-c3d4-voice-memo")},
    };
    for (const auto& step : steps) {
        step.act(*environment);
        const PanelViewModel& panel = *environment->panelViewModel();
        EXPECT_TRUE(test::waitFor([&] { return panel.lastNoteTitle() == step.title; }))
            << step.step << ": " << panel.lastNoteTitle().value_or("none").toStdString();
    }
    environment.reset();

    const auto restarted = makeEnvironment();
    EXPECT_EQ(restarted->panelViewModel()->lastNoteTitle(),
              QStringLiteral("2026-03-05-1510-c3d4-voice-memo"));
}

// With a notification server: the shortcut while earlier notes are unsaved posts one "Open
// notes" notification through the process-wide center and opens nothing itself; the
// notification's action, routed by the environment's router, then brings the application
// forward.
TEST_F(EnvironmentWiringTest, TheShortcutWhileNotesAreBlockedPostsOpenNotesAndItsActionActivates) {
    test::NotificationServer server;
    ASSERT_TRUE(server.running());
    const auto environment = makeEnvironment({.notesBlocked = [] { return true; }});
    environment->toggleFromHotkey();
    ASSERT_TRUE(test::waitFor(
        [&] { return server.notifyCalls().find("Open notes") != std::string::npos; }));
    const std::string calls = server.notifyCalls();
    EXPECT_EQ(calls.find("Open notes"), calls.rfind("Open notes")); // exactly one
    EXPECT_NE(calls.find(RecordingCoordinator::unsavedEarlierNotesMessage), std::string::npos);
    EXPECT_EQ(environment->routing().notesPaneRequest(), 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.empty());

    // dbusmock numbers notifications from 1; the authorization request posts none.
    ASSERT_TRUE(server.invokeAction(1, "sorvel.openApp.action"));
    ASSERT_TRUE(test::waitFor([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{WindowRouter::mainId});
}

TEST_F(EnvironmentWiringTest, StartingARecordingPostsTheRecordingNotice) {
    test::NotificationServer server;
    ASSERT_TRUE(server.running());
    const auto environment = makeEnvironment();
    environment->toggleFromHotkey();
    ASSERT_TRUE(test::waitFor([&] {
        return server.notifyCalls().find(
                   RecordingNotifier::recordingStartedMessage.toStdString()) != std::string::npos;
    }));
    EXPECT_EQ(environment->recordingCoordinator().state(), RecordingState::recording());
}

// The tray's red dot follows the vault presenter: on with no vault at start, off once a probe
// finds the chosen vault.
TEST(EnvironmentWiringShell, TheTrayVaultDotFollowsTheVaultPresenter) {
    test::TemporaryDirectory vault{"tray-vault"};
    SorvelApp app{{
        .bundle = {.identifier = "com.sorvel.app", .version = "0.1.0"},
        .settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>()),
        .keychain = std::make_shared<test::NoKeyStore>(),
        .isTrayAvailable = [] { return false; },
        .log = [](const std::string&) {},
    }};
    VaultErrorPresenter* presenter = app.environment().vaultErrorPresenter();
    ASSERT_NE(presenter, nullptr);
    EXPECT_TRUE(app.tray().look().vaultError);
    app.environment().settings().setVaultPath(vault.path().string());
    test::awaitTask(presenter->reachability().recheck());
    EXPECT_FALSE(app.tray().look().vaultError);
}

} // namespace
} // namespace sorvel
