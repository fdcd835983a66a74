// Quitting as the user chooses it, from the panel's power button and from the tray menu's
// "Quit Sorvel": at once while idle; while a meeting records, the same question first, and
// "Keep recording" keeps the meeting recording.
#include "SorvelApp/Shell/RecordingCoordinatorTestSupport.hpp"

#include "SorvelApp/AppDelegate.hpp"
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/SorvelApp.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/TrayIconPresenter.hpp"
#include "SorvelApp/WindowRouter.hpp"

#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace sorvel {
namespace {

namespace fs = std::filesystem;

// The recording question while it is shown, else null.
QMessageBox* shownQuestion() {
    // A message box that is hidden or has another object name does not count, so a dismissed
    // question still waiting to be deleted is not mistaken for a shown one.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window);
            box != nullptr && box->isVisible() &&
            box->objectName() == QStringLiteral("recordingQuitConfirmation"))
            return box;
    return nullptr;
}

// Builds the whole app over a temporary folder and a fake capture engine, and presses its real
// quit controls. The count of quits reaching the gate tells a quit that went ahead from one
// stopped by the question.
class QuitChosenByTheUser : public ::testing::Test {
protected:
    // The variable, the vault and the settings must be in place before the app is built. The
    // recordings folder it names is the one `store` uses, so the app and the fake engine work in
    // the same place.
    void SetUp() override {
        ::setenv(RecordingCoordinator::recordingsDirectoryVariable, (folder / "recordings").c_str(),
                 1);
        fs::create_directories(folder / "vault");
        settings->setVaultPath((folder / "vault").string());
        settings->setHasCompletedOnboarding(true);
        app = std::make_unique<SorvelApp>(SorvelApp::Dependencies{
            .bundle = {.identifier = "com.sorvel.app", .version = "0.1.0"},
            .settings = settings,
            .keychain = std::make_shared<test::NoKeyStore>(),
            .isTrayAvailable = [] { return false; },
            .log = [](const std::string&) {},
            .makeCaptureEngine =
                [this] { return std::make_shared<test::FakeCaptureEngine>(store, 1772719629.0); },
        });
        // A quit that gets past every question reaches the quit gate, which is told to hold it
        // so the case can go on.
        app->delegate().notesBlockedProvider = [this] {
            // Returning true holds the quit, so the process and a running recording survive it;
            // the counter is the only trace it leaves.
            ++quitsReachingTheGate;
            return true;
        };
        app->delegate().notesUnsavedQuitDecision = nullptr;
    }
    void TearDown() override {
        // The app goes first, while the variable and the members its callbacks reach through
        // `this` still exist.
        app.reset();
        ::unsetenv(RecordingCoordinator::recordingsDirectoryVariable);
    }

    void quitFromPanel() {
        // The window has to be opened before openWindow can find it and the button inside it.
        app->windows().open(QString::fromLatin1(WindowRouter::panelId));
        QWidget* panel = app->windows().openWindow(QString::fromLatin1(WindowRouter::panelId));
        ASSERT_NE(panel, nullptr);
        auto* quit = panel->findChild<QPushButton*>(QStringLiteral("quitButton"));
        ASSERT_NE(quit, nullptr);
        quit->click();
    }

    void quitFromTray() {
        // Builds the menu for the current state before its entries are searched. It is read
        // directly, so no tray is needed on the machine.
        app->tray().rebuildMenu();
        for (QAction* action : app->tray().menu().actions())
            if (action->objectName() == QStringLiteral("trayQuitSorvel")) {
                action->trigger();
                // Leaves at once after the trigger; getting past the loop means that no entry had
                // the name.
                return;
            }
        ADD_FAILURE() << "the tray menu has no Quit Sorvel";
    }

    bool recording() const {
        return app->environment().recordingCoordinator().state().stateCase() ==
               RecordingState::Case::recording;
    }

    // Declaration order matters: `store` is built from `folder`, and `app` comes after both, so it
    // is destroyed before them.
    test::TemporaryDirectory folder{"quit"};
    SessionStore store{folder / "recordings"};
    std::shared_ptr<AppSettingsStore> settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    std::unique_ptr<SorvelApp> app;
    int quitsReachingTheGate = 0;
};

// Runs the rows in one app, so state carries over from row to row. The idle rows must come first,
// because the recording started in the third row is never stopped.
TEST_F(QuitChosenByTheUser, WhileRecordingEveryQuitAsksTheSameQuestionFirst) {
    const struct {
        const char* where;
        bool recording;
        std::function<void()> quit;
    } rows[] = {
        {"panel, idle", false, [this] { quitFromPanel(); }},
        {"tray menu, idle", false, [this] { quitFromTray(); }},
        {"panel, recording", true, [this] { quitFromPanel(); }},
        {"tray menu, recording", true, [this] { quitFromTray(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.where);
        // The third row ends with a confirmed quit that the gate held, so its recording is still
        // running in the fourth. Another toggle would stop it.
        if (row.recording && !recording()) {
            app->environment().recordingCoordinator().toggle();
            ASSERT_TRUE(test::waitFor([&] { return recording(); }));
        }
        // The counter runs on through all rows, so each compares with its own starting value: the
        // four rows take it from 0 to 1, 1 to 2, 2 to 3 and 3 to 4.
        const int before = quitsReachingTheGate;
        row.quit();
        if (!row.recording) {
            // While idle the quit must reach the gate within the click or trigger itself, since
            // nothing waits here.
            EXPECT_EQ(shownQuestion(), nullptr);
            EXPECT_EQ(quitsReachingTheGate, before + 1);
            continue;
        }

        // A QPointer turns null when the box is deleted, which is how the wait further down
        // notices that the question is gone.
        QPointer<QMessageBox> question = shownQuestion();
        ASSERT_NE(question, nullptr);
        // The question comes before the gate, so the count must not have moved while it is open.
        EXPECT_EQ(quitsReachingTheGate, before);
        EXPECT_EQ(question->text(), QStringLiteral("A recording is in progress. Quit anyway?"));
        EXPECT_EQ(question->informativeText(),
                  QStringLiteral("The partial audio is kept safe and Sorvel will offer to "
                                 "process it when you reopen the app."));
        auto* keep = question->findChild<QPushButton*>(QStringLiteral("recordingQuitKeepButton"));
        auto* confirm =
            question->findChild<QPushButton*>(QStringLiteral("recordingQuitConfirmButton"));
        ASSERT_TRUE(keep != nullptr && confirm != nullptr);
        EXPECT_EQ(keep->text(), QStringLiteral("Keep recording"));
        EXPECT_EQ(confirm->text(), QStringLiteral("Quit — recover the audio next launch"));

        keep->click();
        // Waiting for the old box to be deleted also makes sure that the next shownQuestion finds
        // a new one.
        ASSERT_TRUE(test::waitFor([&] { return question.isNull(); }));
        EXPECT_EQ(quitsReachingTheGate, before);
        // Keeping the recording must drop the quit entirely: nothing reached the gate and the
        // meeting still records.
        EXPECT_TRUE(recording());

        // Asked again and confirmed, the quit goes ahead.
        row.quit();
        question = shownQuestion();
        ASSERT_NE(question, nullptr);
        question->findChild<QPushButton*>(QStringLiteral("recordingQuitConfirmButton"))->click();
        // The quit may go on only after the click has returned, so the count is waited for.
        EXPECT_TRUE(test::waitFor([&] { return quitsReachingTheGate == before + 1; }));
    }
}

} // namespace
} // namespace sorvel
