// The recording shortcut's toggle and how an error it ends in reaches the user: the presenter's
// choice, the notification when one is delivered, and the notification's own action when none
// is (the notes pane and the application, the Vault tab, the sound settings).
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/HotkeyFailurePresenter.hpp"
#include "SorvelApp/Platform/SystemSettingsOpener.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelApp/WindowRouting.hpp"

#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/StubPrograms.hpp"
#include "RecordingCoordinatorTestSupport.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "SorvelCore/CaptureEngine/CaptureStartFailure.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <QWidget>

namespace sorvel {
namespace {

namespace fs = std::filesystem;

TEST(HotkeyFailurePresenterRules, AnOpenPanelShowsTheErrorElseThePanelOpensElseItIsPosted) {
    // Each row gives the panel's state, then the expected open attempts and posts. In {false,
    // false, 1, 1} the panel is closed and cannot be opened, so one attempt is made and the error
    // is posted once.
    const struct {
        bool panelIsOpen;
        bool panelOpens;
        int openCalls;
        int posts;
    } cases[] = {{true, true, 0, 0}, {false, true, 1, 0}, {false, false, 1, 1}};
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << row.panelIsOpen << row.panelOpens);
        // The counters start anew for each row. They are declared before the presenter because its
        // two callbacks write to them by reference.
        int openCalls = 0;
        std::vector<std::pair<QString, std::optional<RecordingErrorAction>>> posts;
        HotkeyFailurePresenter presenter(
            [&] {
                ++openCalls;
                // The answer decides what follows: after true the error is left to the panel,
                // after false it goes on to the post callback.
                return row.panelOpens;
            },
            [&posts](QString message,
                     std::optional<RecordingErrorAction> action) -> QCoro::Task<void> {
                // The parameters are taken by value, so the coroutine's frame owns the message and
                // it can be moved into the record.
                posts.emplace_back(std::move(message), action);
                co_return;
            });
        test::awaitTask(presenter.surfaceStartFailure(
            QStringLiteral("It failed."), RecordingErrorAction::openNotes, row.panelIsOpen));
        EXPECT_EQ(openCalls, row.openCalls);
        // The size is asserted, not just expected, because front() on an empty vector below would
        // be undefined.
        ASSERT_EQ(static_cast<int>(posts.size()), row.posts);
        if (row.posts == 1) {
            EXPECT_EQ(posts.front().first, QStringLiteral("It failed."));
            EXPECT_EQ(posts.front().second, RecordingErrorAction::openNotes);
        }
    }
}

// An environment over fake capture engines, with test windows for "main" and "settings".
class RecordingHotkeyTest : public ::testing::Test {
protected:
    // The variable and the store member name the same recordings folder, so a test can count
    // through the store what its environment records. Both lie in the temporary folder.
    void SetUp() override {
        ::setenv(RecordingCoordinator::recordingsDirectoryVariable, (folder / "recordings").c_str(),
                 1);
        fs::create_directories(folder / "vault");
        settings->setVaultPath((folder / "vault").string());
        for (const char* id : {WindowRouter::mainId, WindowRouter::settingsId})
            windows.registerWindow(QString::fromLatin1(id), [this, id] {
                // The id is noted when the factory runs, so opened lists the windows actually
                // built, in order, and stays empty when a window is merely registered.
                opened.push_back(id);
                return std::make_unique<QWidget>();
            });
    }
    // The environment variable belongs to the whole process, so it is cleared here to keep this
    // test's folder out of the tests that run after it.
    void TearDown() override { ::unsetenv(RecordingCoordinator::recordingsDirectoryVariable); }

    // The environment keeps a pointer to windows and callbacks that capture the fixture, so it
    // must not outlive either. The tests hold it in a local variable, which is destroyed before
    // the fixture. No shortcut registry is passed, so the tests call toggleFromHotkey()
    // themselves.
    std::unique_ptr<AppEnvironment> makeEnvironment(MeetingProcessing::Services services,
                                                    std::exception_ptr startError = nullptr) {
        return std::make_unique<AppEnvironment>(AppEnvironment::Dependencies{
            .settings = settings,
            .keychain = std::make_shared<test::NoKeyStore>(),
            .windows = &windows,
            .log = [this](const std::string& line) { log.push_back(line); },
            .shortcuts = nullptr,
            .systemSettings = nullptr,
            .anthropic = AnthropicEndpoint::official(),
            .meetingServices = std::move(services),
            .makeCaptureEngine =
                [this, startError] {
                    auto engine = std::make_shared<test::FakeCaptureEngine>(store, 1772719629.0);
                    // A null startError leaves the fake engine without a failure to report. A test
                    // that wants the start to fail passes the exception in.
                    engine->startError = startError;
                    return engine;
                },
        });
    }

    struct Post {
        QString message;
        std::optional<RecordingErrorAction> action;
        // The state is copied at the moment of posting, because the coordinator may have moved on
        // by the time the test looks at the record.
        RecordingState stateAtPost;
    };
    // A notification service that records each post and answers whether it was delivered.
    MeetingProcessing::Services::PostStartFailure
    notificationService(bool delivered, const std::unique_ptr<AppEnvironment>& environment) {
        // The callback is made before the environment exists, so it keeps a reference to the
        // caller's pointer and reads it only when something is posted. The tests therefore declare
        // the pointer first and assign it in a separate statement.
        return [this, delivered,
                &environment](QString message,
                              std::optional<RecordingErrorAction> action) -> QCoro::Task<bool> {
            posts.push_back(
                {std::move(message), action, environment->recordingCoordinator().state()});
            // This answer selects the fallback: with false the error's own action is carried out,
            // with true the notification is enough and no window opens.
            co_return delivered;
        };
    }

    // The folder comes first because the store's path is built from it. Members are destroyed in
    // reverse order, so the store goes before the folder does.
    test::TemporaryDirectory folder{"recording-hotkey"};
    SessionStore store{folder / "recordings"};
    std::shared_ptr<AppSettingsStore> settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    WindowRouter windows{nullptr};
    std::vector<std::string> opened;
    std::vector<std::string> log;
    std::vector<Post> posts;
};

TEST_F(RecordingHotkeyTest, WhileNotesAreUnsavedADeliveredNotificationSaysSoAndNothingOpens) {
    std::unique_ptr<AppEnvironment> environment;
    // A notesBlocked that answers true makes the toggle end in the unsaved-notes error, so no
    // capture has to fail for this case.
    environment = makeEnvironment({.notesBlocked = [] { return true; },
                                   .postStartFailure = notificationService(true, environment)});
    environment->toggleFromHotkey();
    ASSERT_TRUE(test::waitFor([&] { return !posts.empty(); }));
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts.front().action, RecordingErrorAction::openNotes);
    EXPECT_EQ(posts.front().message,
              QString::fromUtf8(RecordingCoordinator::unsavedEarlierNotesMessage));
    // The pane is requested even though the notification was delivered. The route stays pending,
    // ready for a main window that has not been opened yet.
    EXPECT_EQ(environment->routing().notesPaneRequest(), 1);
    EXPECT_TRUE(environment->routing().pendingNotesPaneRoute());
    // Opening a window could still be queued at this point, so pending events are run before the
    // test claims that nothing opened.
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.empty());
}

TEST_F(RecordingHotkeyTest, WithoutANotificationServerTheNotesPaneAndTheMainWindowComeForward) {
    // Leaving out postStartFailure stands for a desktop with nothing to deliver the notification,
    // so the action is carried out directly.
    auto environment = makeEnvironment({.notesBlocked = [] { return true; }});
    environment->toggleFromHotkey();
    // The error is already set when the toggle returns, so it is read without waiting. The window
    // may come later and is waited for below.
    EXPECT_EQ(environment->recordingCoordinator().state(),
              RecordingState::error(RecordingCoordinator::unsavedEarlierNotesMessage,
                                    RecordingErrorAction::openNotes));
    EXPECT_EQ(environment->routing().notesPaneRequest(), 1);
    ASSERT_TRUE(test::waitFor([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{"main"});
    EXPECT_TRUE(posts.empty());
}

// Processing fails once the meeting has stopped (no speech model is installed to transcribe it);
// the failure is surfaced only after that processing ended, and its action opens Sorvel.
TEST_F(RecordingHotkeyTest, AFailureAfterAStopIsSurfacedAfterProcessingAndOpensSorvel) {
    std::unique_ptr<AppEnvironment> environment;
    environment = makeEnvironment({.postStartFailure = notificationService(false, environment)});
    environment->toggleFromHotkey();
    ASSERT_TRUE(test::waitFor([&] {
        return environment->recordingCoordinator().state() == RecordingState::recording();
    }));
    // A start that succeeds posts nothing, so the single post counted further down must belong to
    // the stop.
    EXPECT_TRUE(posts.empty());
    environment->toggleFromHotkey();
    // The window is the last step: the service is asked first and answers false, and only then
    // does the action run. Once the window is there, the post has been recorded too.
    ASSERT_TRUE(test::waitFor([&] { return !opened.empty(); }));
    ASSERT_EQ(posts.size(), 1u);
    // The recorded state is the final error and not transcribing, which shows that the processing
    // had ended before the user was told.
    EXPECT_EQ(posts.front().stateAtPost,
              RecordingState::error("The transcription model isn't ready yet.",
                                    RecordingErrorAction::openSorvel));
    EXPECT_EQ(posts.front().action, RecordingErrorAction::openSorvel);
    EXPECT_EQ(opened, std::vector<std::string>{"main"});
}

TEST_F(RecordingHotkeyTest, ARefusedCaptureStartsTheSoundSettingsProgram) {
    // The first program listed for the sound input page is the one stubbed, so the expected
    // command follows the opener's own table and is not spelled out here.
    const auto program = SystemSettingsOpener::programs(SystemSettingsPlace::soundInput).front();
    test::StubPrograms stubs;
    stubs.add(program.program.toStdString());
    test::ScopedPath path(stubs.folder().string());
    auto environment =
        makeEnvironment({}, std::make_exception_ptr(CaptureStartFailure(
                                "Access denied", CaptureStartFailure::Kind::accessRefused)));
    environment->toggleFromHotkey();
    ASSERT_TRUE(test::waitFor([&] { return !stubs.calls().empty(); }));
    std::vector<std::string> expected{program.program.toStdString()};
    for (const QString& argument : program.arguments)
        expected.push_back(argument.toStdString());
    // The outer list holds one command, the program's name followed by its arguments, so a second
    // launch or a changed argument would fail the comparison.
    EXPECT_EQ(stubs.calls(), std::vector<std::vector<std::string>>{expected});
    const RecordingState state = environment->recordingCoordinator().state();
    // Starting the program does not clear the error: its state remains and still offers the same
    // action by title, while no Sorvel window is built.
    EXPECT_EQ(state.actionTitle(), "Grant access…");
    EXPECT_TRUE(opened.empty());
}

// The meeting's other hooks over the same fake capture.
using MeetingHooksTest = RecordingHotkeyTest;

TEST_F(MeetingHooksTest,
       CaptureWaitsForDictationNotesBeginWithTheSessionAndAFailedSaveShowsThePane) {
    std::vector<fs::path> begun;
    int settled = 0;
    auto environment = makeEnvironment({
        .beginNotesSession = [&begun](const fs::path& dir) { begun.push_back(dir); },
        .finalizeNotes = [](fs::path) -> QCoro::Task<bool> { co_return false; },
        .prepareForMeetingCapture = [&settled]() -> QCoro::Task<void> {
            ++settled;
            co_return;
        },
    });
    RecordingCoordinator& coordinator = environment->recordingCoordinator();
    // The coordinator is toggled directly, not through the shortcut, so a request for the notes
    // pane has to come from the environment's meeting hooks.
    coordinator.toggle();
    test::awaitTask(coordinator.waitForInFlightToggle());
    ASSERT_EQ(coordinator.state(), RecordingState::recording());
    EXPECT_EQ(settled, 1);
    ASSERT_TRUE(coordinator.activeSessionDir());
    EXPECT_EQ(begun, std::vector<fs::path>{*coordinator.activeSessionDir()});
    // The count is 0 while recording and 1 after the stop, which ties the request to finalizeNotes
    // answering false.
    EXPECT_EQ(environment->routing().notesPaneRequest(), 0);

    coordinator.toggle();
    test::awaitTask(coordinator.waitForInFlightToggle());
    EXPECT_EQ(environment->routing().notesPaneRequest(), 1);
    EXPECT_EQ(coordinator.state().message(), RecordingCoordinator::unsavedNotesMessage);
}

// The shortcut pressed while the last meeting is processed: the start-failure notification
// says at once that nothing was recorded and why, without waiting for that processing; the
// processing's own outcome is not posted a second time.
TEST_F(RecordingHotkeyTest, AStartRefusedDuringProcessingIsPostedAtOnce) {
    // The gate holds the processing at its first exclusive step until open() is called. It is
    // shared because the hook keeps its own reference to it.
    auto held = std::make_shared<test::TaskGate>();
    std::unique_ptr<AppEnvironment> environment;
    environment = makeEnvironment({
        .prepareExclusiveProcessing = [held]() -> QCoro::Task<void> { co_await held->pass(); },
        .postStartFailure = notificationService(true, environment),
    });
    RecordingCoordinator& coordinator = environment->recordingCoordinator();
    environment->toggleFromHotkey();
    ASSERT_TRUE(test::waitFor([&] { return coordinator.state() == RecordingState::recording(); }));
    environment->toggleFromHotkey();
    ASSERT_TRUE(test::waitFor([&] { return coordinator.startIsRefused(); }));
    // The sessions are counted after the first meeting has stopped, so the later comparison would
    // reveal a session made by the refused start.
    const auto sessions = store.findUnfinishedSessions().size();

    environment->toggleFromHotkey();
    // There is no wait between the toggle and this check, so the post must have been made within
    // the call itself, while the gate is still closed.
    ASSERT_EQ(posts.size(), 1u) << "told before the processing ends";
    EXPECT_EQ(posts.front().message,
              QString::fromUtf8(RecordingCoordinator::refusedWhileTranscribingMessage));
    EXPECT_EQ(posts.front().action, std::nullopt);
    EXPECT_EQ(posts.front().stateAtPost, RecordingState::transcribing());
    EXPECT_EQ(store.findUnfinishedSessions().size(), sessions) << "no new recording";
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "[RecordingCoordinator] Start refused: the last meeting is still being "
                        "transcribed"),
              log.end());

    held->open();
    test::awaitTask(coordinator.waitForInFlightToggle());
    QCoreApplication::processEvents();
    EXPECT_FALSE(coordinator.startIsRefused());
    // Posts are counted by their text, so a message about the processing's own outcome would not
    // change the number.
    EXPECT_EQ(std::count_if(posts.begin(), posts.end(),
                            [](const Post& post) {
                                return post.message ==
                                       QString::fromUtf8(
                                           RecordingCoordinator::refusedWhileTranscribingMessage);
                            }),
              1);
}

TEST_F(RecordingHotkeyTest, AToggleThatEndsWellSurfacesNothing) {
    std::unique_ptr<AppEnvironment> environment;
    environment = makeEnvironment({.postStartFailure = notificationService(true, environment)});
    environment->toggleFromHotkey();
    ASSERT_TRUE(test::waitFor([&] {
        return environment->recordingCoordinator().state() == RecordingState::recording();
    }));
    // The recording state can be seen while the toggle's task is still running, so the test waits
    // for the task to end before checking that it surfaced nothing.
    test::awaitTask(environment->recordingCoordinator().waitForInFlightToggle());
    QCoreApplication::processEvents();
    EXPECT_TRUE(posts.empty());
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(environment->routing().notesPaneRequest(), 0);
}

} // namespace
} // namespace sorvel
