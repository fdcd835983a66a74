// The environment's notes controller with the real pieces: a meeting recorded through a
// track-writing capture engine and processed by the real pipeline (crafted speech model, no key),
// notes typed into the real main window's Notes pane, the core writer on the session folder,
// the panel's blocked state and the quit gate's alert.
#include "SorvelApp/AppDelegate.hpp"
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/MainWindow/MainWindowHost.hpp"
#include "SorvelApp/MainWindow/MainWindowView.hpp"
#include "SorvelApp/MainWindow/PersonalNotesController.hpp"
#include "SorvelApp/Panel/PanelViewModel.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelApp/WindowRouting.hpp"

#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "SorvelCore/Pipeline/SessionFixtures.hpp"
#include "Support/CraftedSpeechModel.hpp"
#include "Support/SmallTmpfs.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Contracts/SystemIDGenerator.hpp"
#include "SorvelCore/Notes/SessionNotes.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace sorvel {
namespace {

namespace fs = std::filesystem;

// Makes real session folders and, at stop, leaves a few seconds on both tracks, as a recording
// would.
class TrackWritingEngine final : public CaptureEngineDriving {
public:
    explicit TrackWritingEngine(SessionStore store) : store_(std::move(store)) {}

    fs::path start(const CaptureScope&, const std::optional<std::string>&) override {
        dir_ = store_.createSession(SystemClock(), SystemIDGenerator(), 16000, 1).directory;
        return dir_;
    }
    StoppedSession stop(bool) override {
        test::writeTrack(dir_ / "mic.caf", 3.0);
        test::writeTrack(dir_ / "system.caf", 3.0);
        store_.updateStatus(dir_, SessionStatus::interrupted);
        return {dir_, store_.loadManifest(dir_)};
    }

private:
    SessionStore store_;
    fs::path dir_;
};

// Records a second of both tracks at the start and, asked to, tells of a track write the full
// disk refused, as the capture engine does; its stop marks the session interrupted, which a
// full disk refuses too (the session then waits for recovery).
class FillingDiskEngine final : public CaptureEngineDriving {
public:
    explicit FillingDiskEngine(SessionStore store) : store_(std::move(store)) {}

    fs::path start(const CaptureScope&, const std::optional<std::string>&) override {
        dir_ = store_.createSession(SystemClock(), SystemIDGenerator(), 16000, 1).directory;
        test::writeTrack(dir_ / "mic.caf", 1.0);
        test::writeTrack(dir_ / "system.caf", 1.0);
        return dir_;
    }
    StoppedSession stop(bool) override {
        store_.updateStatus(dir_, SessionStatus::interrupted);
        return {dir_, store_.loadManifest(dir_)};
    }
    void setOnWriteFailed(WriteFailedHandler handler) override {
        const std::lock_guard lock(mutex_);
        onWriteFailed_ = std::move(handler);
    }
    void reportWriteFailure(int errorNumber) {
        WriteFailedHandler handler;
        {
            const std::lock_guard lock(mutex_);
            handler = onWriteFailed_;
        }
        ASSERT_TRUE(handler) << "the coordinator listens for failed writes";
        handler(errorNumber);
    }

private:
    SessionStore store_;
    fs::path dir_;
    std::mutex mutex_;
    WriteFailedHandler onWriteFailed_;
};

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class EnvironmentNotesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::installTinyModel();
        fs::create_directories(vault);
        settings->setVaultPath(vault.string());
        settings->setWhisperModel(WhisperModel::tiny);
        build(recordings, [base = recordings] {
            return std::make_shared<TrackWritingEngine>(SessionStore(base));
        });
    }
    // The environment over recordings in `base`, each meeting recorded by `makeEngine`'s engine.
    void build(const fs::path& base,
               std::function<std::shared_ptr<CaptureEngineDriving>()> makeEngine) {
        host.reset();
        environment.reset();
        ::setenv(RecordingCoordinator::recordingsDirectoryVariable, base.c_str(), 1);
        environment = std::make_unique<AppEnvironment>(AppEnvironment::Dependencies{
            .settings = settings,
            .keychain = std::make_shared<test::NoKeyStore>(),
            .windows = &windows,
            .log = [this](const std::string& line) { logLines.push_back(line); },
            .makeCaptureEngine = std::move(makeEngine),
        });
        host = std::make_unique<MainWindowHost>(
            MainWindowHost::Dependencies{*environment, windows, nullptr, [] {}});
    }
    void TearDown() override {
        host.reset();
        environment.reset();
        ::unsetenv(RecordingCoordinator::recordingsDirectoryVariable);
    }

    RecordingCoordinator& coordinator() { return environment->recordingCoordinator(); }
    PersonalNotesController& notes() { return environment->notesController(); }

    fs::path startMeeting() {
        coordinator().toggle();
        test::awaitTask(coordinator().waitForInFlightToggle());
        EXPECT_EQ(coordinator().state(), RecordingState::recording());
        return coordinator().activeSessionDir().value_or(fs::path());
    }
    void stopMeeting() {
        coordinator().toggle();
        test::awaitTask(coordinator().waitForInFlightToggle(), std::chrono::seconds(180));
    }

    // The main window on its Notes section, with the pane's editor.
    QPlainTextEdit& notesEditorInMainWindow() {
        windows.open(QString::fromLatin1(WindowRouter::mainId));
        auto* window = qobject_cast<MainWindowView*>(
            windows.window(QString::fromLatin1(WindowRouter::mainId)));
        EXPECT_NE(window, nullptr);
        QTest::mouseClick(&test::findByName<QPushButton>(*window, "sidebarNotes"), Qt::LeftButton);
        return test::findByName<QPlainTextEdit>(*window, "meetingNotesTextView");
    }

    // While recording, notes.md is made a folder the writer cannot replace.
    static void makeNotesUnwritable(const fs::path& sessionDir) {
        fs::remove(sessionDir / "notes.md");
        fs::create_directories(sessionDir / "notes.md" / "blocker");
    }

    test::TemporaryDirectory folder{"environment-notes"};
    fs::path vault = folder / "vault";
    fs::path recordings = folder / "recordings";
    std::shared_ptr<AppSettingsStore> settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    WindowRouter windows{[](const std::string&) {}};
    std::vector<std::string> logLines;
    std::unique_ptr<AppEnvironment> environment;
    std::unique_ptr<MainWindowHost> host;
};

TEST_F(EnvironmentNotesTest, NotesTypedInTheMainWindowReachTheSessionFileAndTheWrittenNote) {
    const fs::path sessionDir = startMeeting();
    ASSERT_FALSE(sessionDir.empty());
    QPlainTextEdit& editor = notesEditorInMainWindow();
    editor.setFocus();
    QTest::keyClicks(&editor, QStringLiteral("Budget approved by Dana"));
    EXPECT_EQ(notes().text(), QStringLiteral("Budget approved by Dana"));

    // The core writer saves the typed text into the session folder while recording.
    ASSERT_TRUE(test::waitFor(
        [&] { return SessionNotes::load(sessionDir) == std::string("Budget approved by Dana"); }));

    ASSERT_TRUE(test::waitFor([&] { return notes().saveState() == NotesSaveState::saved(); }));

    QWidget* window = windows.window(QString::fromLatin1(WindowRouter::mainId));
    const QImage image = window->grab().toImage();
    EXPECT_FALSE(image.isNull());
    const QString shots = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(shots);
    EXPECT_TRUE(image.save(shots + "/MainWindowNotesWhileRecording.png"));

    stopMeeting();
    ASSERT_EQ(coordinator().state().stateCase(), RecordingState::Case::done)
        << testing::PrintToString(coordinator().state());
    EXPECT_FALSE(environment->meetingProcessing().notesBlocked());
    const std::string note = contentsOf(coordinator().state().noteURL());
    EXPECT_NE(note.find("Budget approved by Dana"), std::string::npos) << note;
}

TEST_F(EnvironmentNotesTest, AFailedFinalSaveBlocksThePanelAndTheNextStartUntilARetrySaves) {
    const fs::path sessionDir = startMeeting();
    notes().setText(QStringLiteral("Ship on Friday"));
    makeNotesUnwritable(sessionDir);
    stopMeeting();

    PanelViewModel& panel = *environment->panelViewModel();
    EXPECT_TRUE(environment->meetingProcessing().notesBlocked());
    EXPECT_TRUE(panel.notesBlocked());
    EXPECT_EQ(notes().blockedSessionDir(), sessionDir);
    EXPECT_GE(environment->routing().notesPaneRequest(), 1);
    // A new meeting is refused while those notes are unsaved.
    const int requests = environment->routing().notesPaneRequest();
    coordinator().toggle();
    test::awaitTask(coordinator().waitForInFlightToggle());
    EXPECT_NE(coordinator().state(), RecordingState::recording());
    EXPECT_GT(environment->routing().notesPaneRequest(), requests);

    // The panel's retry fails while the file still cannot be written; once it can, the retry
    // saves, the coordinator resumes and the written note holds the notes.
    test::awaitTask(panel.retryUnsavedNotesSave());
    EXPECT_TRUE(panel.notesBlocked());
    fs::remove_all(sessionDir / "notes.md");
    test::awaitTask(panel.retryUnsavedNotesSave());
    EXPECT_FALSE(panel.notesBlocked());
    ASSERT_TRUE(test::waitFor(
        [&] { return coordinator().state().stateCase() == RecordingState::Case::done; },
        std::chrono::seconds(180)))
        << testing::PrintToString(coordinator().state());
    EXPECT_NE(contentsOf(coordinator().state().noteURL()).find("Ship on Friday"),
              std::string::npos);
}

// The quit alert's answers: "Copy notes" and "Retry save" keep the application running (a retry
// that cannot save yet leaves the notes blocked); "Quit and lose them" gives the notes up and
// quits.
TEST_F(EnvironmentNotesTest, TheQuitAnswersCopyRetryOrGiveTheNotesUp) {
    const fs::path sessionDir = startMeeting();
    notes().setText(QStringLiteral("Call the printer"));
    makeNotesUnwritable(sessionDir);
    stopMeeting();
    ASSERT_TRUE(environment->meetingProcessing().notesBlocked());

    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(
        environment->notesController().answerQuit(PersonalNotesController::QuitAnswer::copyNotes));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Call the printer"));
    EXPECT_TRUE(environment->meetingProcessing().notesBlocked());

    EXPECT_FALSE(
        environment->notesController().answerQuit(PersonalNotesController::QuitAnswer::retrySave));
    ASSERT_TRUE(test::waitFor([&] { return !notes().isFinalizing(); }));
    EXPECT_TRUE(environment->meetingProcessing().notesBlocked());

    EXPECT_TRUE(environment->notesController().answerQuit(
        PersonalNotesController::QuitAnswer::quitAndLoseThem));
    EXPECT_FALSE(environment->meetingProcessing().notesBlocked());
    EXPECT_EQ(notes().text(), QStringLiteral("Call the printer"));
}

TEST_F(EnvironmentNotesTest, ARetryFromTheQuitAlertSavesAndResumesTheMeeting) {
    const fs::path sessionDir = startMeeting();
    notes().setText(QStringLiteral("Renew the lease"));
    makeNotesUnwritable(sessionDir);
    stopMeeting();
    ASSERT_TRUE(environment->meetingProcessing().notesBlocked());
    fs::remove_all(sessionDir / "notes.md");

    EXPECT_FALSE(
        environment->notesController().answerQuit(PersonalNotesController::QuitAnswer::retrySave));
    ASSERT_TRUE(test::waitFor(
        [&] { return coordinator().state().stateCase() == RecordingState::Case::done; },
        std::chrono::seconds(180)))
        << testing::PrintToString(coordinator().state());
    EXPECT_FALSE(environment->meetingProcessing().notesBlocked());
    EXPECT_NE(contentsOf(coordinator().state().noteURL()).find("Renew the lease"),
              std::string::npos);
}

// The disk holding the recordings fills up during a meeting. With nothing typed nothing is held
// back: no unsaved-notes state, no quit warning, and the meeting ends with the full disk told
// in the user's words, waiting for recovery. Typed notes the disk refused are kept back, and
// the Notes pane names the full disk, never the error's internal text.
TEST_F(EnvironmentNotesTest, ADiskThatFillsDuringAMeetingWarnsOnlyAboutNotesThatWereTyped) {
    struct Case {
        const char* name;
        const char* typed;
        bool heldBack;
    };
    const Case cases[] = {{"nothing typed", "", false}, {"notes typed", "Ship on Friday", true}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        test::SmallTmpfs disk(512 * 1024);
        ASSERT_TRUE(disk.mounted()) << "no private tmpfs could be mounted";
        const fs::path base = disk.path() / "recordings";
        auto engine = std::make_shared<std::shared_ptr<FillingDiskEngine>>();
        build(base, [base, engine] {
            *engine = std::make_shared<FillingDiskEngine>(SessionStore(base));
            return *engine;
        });
        const fs::path sessionDir = startMeeting();
        ASSERT_FALSE(sessionDir.empty());
        ASSERT_TRUE(*engine);
        notes().setText(QString::fromUtf8(test.typed));
        disk.fill();
        (*engine)->reportWriteFailure(ENOSPC);
        ASSERT_TRUE(
            test::waitFor([&] { return coordinator().state() != RecordingState::recording(); }));
        test::awaitTask(coordinator().waitForInFlightToggle());
        ASSERT_TRUE(test::waitFor([&] { return !notes().isFinalizing(); }));

        PanelViewModel& panel = *environment->panelViewModel();
        EXPECT_EQ(environment->meetingProcessing().notesBlocked(), test.heldBack);
        EXPECT_EQ(panel.quitConfirmationKind() ==
                      PanelViewModel::QuitConfirmationKind::notesUnsaved,
                  test.heldBack);
        const NotesPaneState pane = notes().paneState();
        if (test.heldBack) {
            ASSERT_EQ(pane.stateCase(), NotesPaneState::Case::saveFailed);
            EXPECT_EQ(pane.message(),
                      QStringLiteral("The disk holding your recordings is full. Free some "
                                     "space, then retry."));
        } else {
            EXPECT_NE(pane.stateCase(), NotesPaneState::Case::saveFailed);
            EXPECT_EQ(coordinator().state(),
                      RecordingState::error("Recording stopped: the disk holding your "
                                            "recordings is full. The audio recorded until then "
                                            "is kept."));
            // The session waits for recovery at the next start.
            const auto unfinished = SessionStore(base).findUnfinishedSessions();
            EXPECT_NE(std::find(unfinished.begin(), unfinished.end(), sessionDir),
                      unfinished.end());
        }
        // Given up, so the next case starts clean.
        notes().continueWithoutUnsavedChanges();
        host.reset();
        environment.reset();
    }
}

} // namespace
} // namespace sorvel
