// The launch sequence inside the whole shell: another copy's requests reach the running one's
// main window through the delegate, and a successful retry from the quit question resumes the
// meeting that was held back by its unsaved notes.
#include "SorvelApp/Feedback/WatchFolderSupervisor.hpp"
#include "SorvelApp/Launch/LaunchTestSupport.hpp"
#include "SorvelApp/Shell/RecordingCoordinatorTestSupport.hpp"

#include "SorvelApp/AppDelegate.hpp"
#include "SorvelApp/Feedback/WatchFolderBridge.hpp"
#include "SorvelApp/InstanceBusService.hpp"
#include "SorvelApp/Launch/LaunchSequence.hpp"
#include "SorvelApp/MainWindow/MainWindowRefreshSignal.hpp"
#include "SorvelApp/SingleInstanceGuard.hpp"
#include "SorvelApp/SorvelApp.hpp"
#include "SorvelApp/WindowRouter.hpp"

#include "AppSupport/BuiltPrograms.hpp"
#include "AppSupport/QtWaiting.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

namespace sorvel {
namespace {

namespace fs = std::filesystem;

// Runs the launch sequence against a fake capture engine and watches what reaches the user. One
// test builds the whole SorvelApp, owns the bus name and starts the built program as a second
// process; the others build an AppEnvironment by hand and launch it through StartedLaunch. Those
// then toggle the environment's recording coordinator and check the effect on the quit question,
// the dock menu or the watch folder. The engine factory holds the bench by reference, so the bench
// is declared before the environment that uses it. Most steps finish on the event loop, which is
// why they are waited for instead of checked at once.
std::function<std::shared_ptr<CaptureEngineDriving>()> fakeEngine(test::LaunchBench& bench) {
    return [&bench] {
        return std::make_shared<test::FakeCaptureEngine>(bench.sessions.store,
                                                         test::fixedStartSeconds);
    };
}

// The launch as the application runs it, without the first-run window's delay, started over an
// environment; true once its launch task has finished.
struct StartedLaunch {
    WindowRouter windows{[](const std::string&) {}};
    AppDelegate delegate;
    MainWindowRefreshSignal refresh;
    // Declared last so that it is destroyed first, before the router, delegate and refresh signal
    // handed to it in start().
    std::unique_ptr<LaunchSequence> sequence;

    bool start(AppEnvironment& environment, LaunchSequence::UnsavedNotes unsavedNotes = {}) {
        sequence = std::make_unique<LaunchSequence>(LaunchSequence::Dependencies{
            .environment = environment,
            .delegate = delegate,
            .refreshSignal = refresh,
            .windows = windows,
            .unsavedNotes = std::move(unsavedNotes),
            .firstWindowsDelay = std::chrono::milliseconds(0),
            .sweepScratch = [] {},
        });
        sequence->start();
        return test::waitFor([&] { return sequence->launchTaskFinished(); });
    }
};

// This process is copy A (the whole shell, owning the bus name); the built `sorvel` is started
// twice as copy B and hands over each time.
TEST(LaunchHandOver, TwoLaunchesOfAnotherCopyLeaveOneMainWindow) {
    // Declared before the app, whose log closure holds it by reference until the app is destroyed.
    std::vector<std::string> log;
    auto settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    settings->setHasCompletedOnboarding(true);
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    const QString id = QStringLiteral("com.sorvel.app");
    InstanceBusService service;
    // Exported before the name is claimed: once the name has an owner, another copy can call it,
    // and the call needs an object to land on.
    ASSERT_TRUE(service.exportOn(bus, id));
    ASSERT_EQ(SingleInstanceGuard::enforceOnLaunch({.bus = bus, .applicationId = id, .log = {}}),
              SingleInstanceGuard::Decision::launch);
    SorvelApp app({
        .bundle = {.identifier = "com.sorvel.app", .version = "0.1.0"},
        .settings = settings,
        .keychain = std::make_shared<test::NoKeyStore>(),
        .isTrayAvailable = [] { return true; },
        .log = [&log](const std::string& line) { log.push_back(line); },
    });
    int built = 0;
    // A plain titled widget takes the place of the real main window. The counter shows how often
    // the router asked for a new one, and the title is what the search through the top-level
    // widgets goes by.
    app.windows().registerWindow(QString::fromLatin1(WindowRouter::mainId), [&] {
        ++built;
        auto window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Sorvel"));
        return window;
    });
    // The app is the receiver, so the connection ends with it; the service is declared earlier and
    // outlives it.
    QObject::connect(&service, &InstanceBusService::openMainWindowRequested, &app,
                     &SorvelApp::openMainWindowForAnotherCopy);
    app.launchSequence().start();

    for (int launch = 0; launch < 2; ++launch) {
        QProcess copy;
        copy.start(test::builtAppExecutable(), {});
        // The wait has to keep this process's event loop running, because the copy's request is
        // answered on this same thread. A copy that could not be started also ends up in
        // NotRunning; the count of log lines below would then stay short of two.
        ASSERT_TRUE(test::waitFor([&] { return copy.state() == QProcess::NotRunning; })) << launch;
        EXPECT_EQ(copy.exitCode(), 0);
    }
    ASSERT_TRUE(test::waitFor([&] {
        return std::count(log.begin(), log.end(),
                          "[SorvelApp] Another copy of Sorvel asked for the main window") == 2;
    }));
    int mainWindows = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowTitle() == QStringLiteral("Sorvel"))
            ++mainWindows;
    EXPECT_EQ(mainWindows, 1);
    // Together with the single visible window this rules out a window that was closed and built
    // again: that would still show one window, but count two builds.
    EXPECT_EQ(built, 1);
}

// Clicks the named button of the next unsaved-notes question.
void answerQuitQuestion(const QString& button, bool& answered) {
    // A timer is needed because the question is modal: the call that opens it does not return
    // until it is answered, so the click has to come from inside the question's own event loop.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, button, &answered] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box->objectName() != QStringLiteral("unsavedNotesQuitAlert"))
            return;
        // Stopped before the click so that no later tick can click again. The timer owns the
        // running lambda, so it is deleted later and not on the spot.
        poll->deleteLater();
        poll->stop();
        answered = true;
        box->findChild<QPushButton*>(button)->click();
    });
    poll->start();
}

TEST(LaunchQuitGate, ASuccessfulRetryResumesTheHeldBackMeeting) {
    // Processing must not reach for a speech model on the network.
    test::ScopedVariable hub("HF_ENDPOINT", "https://127.0.0.1:9");
    test::LaunchBench bench;
    bench.settings->setHasCompletedOnboarding(true);
    auto notes = std::make_shared<test::FakeNotes>();
    notes->saved = false;
    // One flag is read by both the meeting services and the quit gate, so a retry that clears it
    // changes the answer for both at once.
    bool blocked = false;
    auto environment = std::make_unique<AppEnvironment>(AppEnvironment::Dependencies{
        .settings = bench.settings,
        .keychain = std::make_shared<test::NoKeyStore>(),
        .log = [](const std::string&) {},
        .meetingServices = {
            .notesBlocked = [&blocked] { return blocked; },
            .finalizeNotes =
                [notes](std::filesystem::path dir) { return notes->finalize(std::move(dir)); },
        },
        .makeCaptureEngine = fakeEngine(bench),
    });
    StartedLaunch launch;
    ASSERT_TRUE(launch.start(*environment, {
                                               .isBlocked = [&blocked] { return blocked; },
                                               .retrySave = [&blocked]() -> QCoro::Task<bool> {
                                                   blocked = false;
                                                   // The task comes from an inner lambda without
                                                   // captures. That closure is a temporary, gone once
                                                   // the return statement ends, so a coroutine reading
                                                   // captures from it later would read freed storage.
                                                   // The flag is cleared in the outer lambda, which is
                                                   // no coroutine and runs at once.
                                                   return []() -> QCoro::Task<bool> {
                                                       co_return true;
                                                   }();
                                               },
                                           }));
    AppDelegate& delegate = launch.delegate;

    RecordingCoordinator& coordinator = environment->recordingCoordinator();
    std::vector<RecordingState::Case> states;
    QObject::connect(&coordinator, &RecordingCoordinator::stateChanged,
                     [&] { states.push_back(coordinator.state().stateCase()); });
    coordinator.toggle();
    ASSERT_TRUE(test::waitFor(
        [&] { return coordinator.state().stateCase() == RecordingState::Case::recording; }));
    coordinator.toggle();
    // The second toggle stops the meeting; its notes are finalized by the time this wait ends, so
    // the count can be checked directly.
    test::awaitTask(coordinator.waitForInFlightToggle());
    ASSERT_EQ(notes->finalized.size(), 1u);
    blocked = true; // the notes of that meeting could not be saved
    const auto processingSeen = [&] {
        return std::count(states.begin(), states.end(), RecordingState::Case::transcribing);
    };
    // Taken before the quit question, so only a transcribing state entered after it counts as the
    // meeting being resumed.
    const auto before = processingSeen();

    bool answered = false;
    // Armed before the call below, which blocks until the question is answered.
    answerQuitQuestion(QStringLiteral("unsavedNotesRetrySave"), answered);
    // The quit is cancelled even though the retry succeeds, so the application stays up to process
    // the meeting.
    EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateCancel);
    EXPECT_TRUE(answered);
    // The held-back session goes on to processing once the retry has saved the notes.
    EXPECT_TRUE(test::waitFor([&] { return processingSeen() > before; }));
    EXPECT_FALSE(blocked);
}

TEST(LaunchDelegateMenu, StopRecordingIsListedWhileRecordingAndStopsTheMeeting) {
    test::ScopedVariable hub("HF_ENDPOINT", "https://127.0.0.1:9");
    test::LaunchBench bench;
    bench.settings->setHasCompletedOnboarding(true);
    auto environment = std::make_unique<AppEnvironment>(AppEnvironment::Dependencies{
        .settings = bench.settings,
        .keychain = std::make_shared<test::NoKeyStore>(),
        .log = [](const std::string&) {},
        .makeCaptureEngine = fakeEngine(bench),
    });
    StartedLaunch launch;
    ASSERT_TRUE(launch.start(*environment));
    AppDelegate& delegate = launch.delegate;
    // Asks the delegate for its menu on every call, so the list reflects the state at that moment;
    // no menu gives an empty list.
    const auto titles = [&] {
        QStringList listed;
        if (const auto menu = delegate.dockMenu())
            for (QAction* action : menu->actions())
                listed << action->text();
        return listed;
    };
    EXPECT_EQ(titles(), QStringList{QStringLiteral("Open Settings…")});

    RecordingCoordinator& coordinator = environment->recordingCoordinator();
    coordinator.toggle();
    ASSERT_TRUE(test::waitFor(
        [&] { return coordinator.state().stateCase() == RecordingState::Case::recording; }));
    EXPECT_EQ(titles(),
              (QStringList{QStringLiteral("Stop Recording"), QStringLiteral("Open Settings…")}));
    delegate.dockMenuStopRecording();
    // Checked without waiting: the state must have left recording by the time the menu action
    // returns.
    EXPECT_NE(coordinator.state().stateCase(), RecordingState::Case::recording);
    // Lets the stop settle first, so a difference between the two states below could only come
    // from the second menu action.
    test::awaitTask(coordinator.waitForInFlightToggle());
    // Chosen again from a menu built while recording: nothing happens.
    const auto after = coordinator.state();
    delegate.dockMenuStopRecording();
    EXPECT_EQ(coordinator.state(), after);
}

TEST(LaunchWatchFolderPause, AFileDroppedDuringAMeetingWaitsUntilTheMeetingEnds) {
    test::ScopedVariable hub("HF_ENDPOINT", "https://127.0.0.1:9");
    test::LaunchBench bench;
    const fs::path inbox = bench.sessions.tmp / "Inbox";
    bench.settings->setHasCompletedOnboarding(true);
    bench.settings->setWatchFolderEnabled(true);
    bench.settings->setWatchFolderPath(inbox.string());
    // Transcription goes to the bench's scripted transcriber, so the dropped memo is turned into
    // text without a speech model.
    auto environment = std::make_unique<AppEnvironment>(AppEnvironment::Dependencies{
        .settings = bench.settings,
        .keychain = std::make_shared<test::NoKeyStore>(),
        .log = [](const std::string&) {},
        .meetingServices = {},
        .makeCaptureEngine = fakeEngine(bench),
        .notifications = nullptr,
        .makeProcessingTranscriber = [transcriber = bench.transcriber](WhisperModel)
            -> std::shared_ptr<Transcribing> { return transcriber; },
    });
    StartedLaunch launch;
    ASSERT_TRUE(launch.start(*environment));
    WatchFolderBridge& watch = *environment->watchFolderCoordinator();

    RecordingCoordinator& coordinator = environment->recordingCoordinator();
    coordinator.toggle();
    ASSERT_TRUE(test::waitFor(
        [&] { return coordinator.state().stateCase() == RecordingState::Case::recording; }));
    EXPECT_TRUE(watch.isPaused());
    // Needs the inbox to exist already, since the memo is written beside it and renamed into it.
    // Nothing here creates the folder; the launch does, because watching is enabled.
    test::dropMemo(inbox, "During the meeting.wav");
    // An empty vault proves nothing until a scan has run, so one is requested and awaited while
    // the folder is paused.
    auto scanning = watch.scan();
    test::awaitTask(std::move(scanning));
    EXPECT_TRUE(test::notesIn(bench.sessions.vault).empty());

    // The meeting stops and its processing ends: the folder resumes and imports the file.
    coordinator.toggle();
    // Given a longer limit because the wait covers the meeting's processing as well as its stop.
    test::awaitTask(coordinator.waitForInFlightToggle(), std::chrono::seconds(60));
    // Holds for idle, done, queued and error alike, so the test does not depend on how the fake
    // meeting's processing turned out.
    EXPECT_FALSE(WatchFolderSupervisor::shouldPause(coordinator.state()));
    EXPECT_FALSE(watch.isPaused());
    // No scan is requested this time: the end of the pause has to bring the import about by
    // itself. Exactly one note is awaited and the next check looks for the memo's name in it, so a
    // note from the meeting itself would upset this test.
    ASSERT_TRUE(test::waitFor([&] { return test::notesIn(bench.sessions.vault).size() == 1; }));
    EXPECT_NE(
        test::readTextFile(test::notesIn(bench.sessions.vault).front()).find("During the meeting"),
        std::string::npos);
}

} // namespace
} // namespace sorvel
