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

#include <cstdlib>
#include <fstream>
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
        ::setenv(RecordingCoordinator::recordingsDirectoryVariable, recordings.c_str(), 1);
        fs::create_directories(vault);
        settings->setVaultPath(vault.string());
        settings->setWhisperModel(WhisperModel::tiny);
        environment = std::make_unique<AppEnvironment>(AppEnvironment::Dependencies{
            .settings = settings,
            .keychain = std::make_shared<test::NoKeyStore>(),
            .windows = &windows,
            .log = [](const std::string&) {},
            .makeCaptureEngine =
                [base = recordings] {
                    return std::make_shared<TrackWritingEngine>(SessionStore(base));
                },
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

} // namespace
} // namespace sorvel
