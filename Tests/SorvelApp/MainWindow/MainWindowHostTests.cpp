// The application's side of the main window, through the real shell: "main" is registered,
// the refresh signal follows the environment's settings changes, and a Notes-pane request opens
// the window on Notes.
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Feedback/WatchFolderSupervisor.hpp"
#include "SorvelApp/Launch/LaunchSequence.hpp"
#include "SorvelApp/MainWindow/CapsuleLabel.hpp"
#include "SorvelApp/MainWindow/MainWindowHost.hpp"
#include "SorvelApp/MainWindow/MainWindowView.hpp"
#include "SorvelApp/SorvelApp.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/UpdaterController.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelApp/WindowRouting.hpp"

#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace sorvel {
namespace {

class MainWindowHostTest : public ::testing::Test {
protected:
    // Another copy's request reaches the window through what the launch wires.
    void SetUp() override { app.launchSequence().start(); }

    MainWindowView* mainWindow() {
        return qobject_cast<MainWindowView*>(
            app.windows().openWindow(QString::fromLatin1(WindowRouter::mainId)));
    }

    std::vector<std::string> log;
    SorvelApp app{{
        .bundle = {.identifier = "com.sorvel.app", .version = "0.3.0"},
        .settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>()),
        .keychain = std::make_shared<test::NoKeyStore>(),
        .isTrayAvailable = [] { return false; },
        .log = [this](const std::string& line) { log.push_back(line); },
    }};
};

TEST_F(MainWindowHostTest, AnotherCopysRequestOpensTheMainWindow) {
    app.openMainWindowForAnotherCopy();
    MainWindowView* window = mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), QStringLiteral("main"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Sorvel"));
    EXPECT_EQ(window->size(), QSize(960, 640));
    // A second request raises the same window.
    app.openMainWindowForAnotherCopy();
    EXPECT_EQ(mainWindow(), window);

    // "Check for updates" runs the shell's updater dialog.
    QTest::mouseClick(&test::findByName<QPushButton>(*window, "sidebarCheckForUpdates"),
                      Qt::LeftButton);
    QMessageBox* dialog = app.updater().dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    dialog->close();
}

TEST_F(MainWindowHostTest, SettingsChangesBumpTheRefreshSignal) {
    QSignalSpy bumps(&app.mainWindowHost().refreshSignal(),
                     &MainWindowRefreshSignal::revisionChanged);
    const qint64 before = app.mainWindowHost().refreshSignal().revision();
    AppSettingsStore& settings = app.environment().settings();
    settings.setWhisperModel(settings.whisperModel() == WhisperModel::base ? WhisperModel::small
                                                                           : WhisperModel::base);
    settings.setDictationEnabled(!settings.dictationEnabled());
    // Each change bumps at least once (dictation availability and residency may add theirs).
    EXPECT_GE(bumps.count(), 2);
    EXPECT_EQ(app.mainWindowHost().refreshSignal().revision(), before + bumps.count());
}

// The watch chip follows a watch-folder change made in Settings while Home is open, and says
// "on" only for a folder the environment really watches.
TEST_F(MainWindowHostTest, HomesWatchChipFollowsTheWatchFolderSettings) {
    app.openMainWindowForAnotherCopy();
    MainWindowView* window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto& chip = test::findByName<CapsuleLabel>(*window, "homeWatchChip");
    EXPECT_EQ(chip.text(), QStringLiteral("Watch folder off"));

    const test::TemporaryDirectory folder("watch");
    AppEnvironment& environment = app.environment();
    const struct {
        std::string path;
        const char* chipText;
    } changes[] = {
        {(folder.path() / "Imports").string(), "Watch folder on"},
        {"Imports", "Watch folder off"}, // relative: below whatever folder the process started in
        {"~/Voice memos", "Watch folder on"},
        {"", "Watch folder off"},
    };
    environment.settings().setWatchFolderEnabled(true);
    for (const auto& change : changes) {
        SCOPED_TRACE(change.path);
        environment.settings().setWatchFolderPath(change.path);
        EXPECT_EQ(chip.text(), QString::fromUtf8(change.chipText));
    }
}

// The chip follows the stored settings alone: a write by anyone reaches Home.
TEST_F(MainWindowHostTest, HomesWatchChipFollowsAWriteToTheStoreAlone) {
    app.openMainWindowForAnotherCopy();
    MainWindowView* window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto& chip = test::findByName<CapsuleLabel>(*window, "homeWatchChip");
    const test::TemporaryDirectory folder("watch");
    AppSettingsStore& settings = app.environment().settings();
    settings.setWatchFolderPath((folder.path() / "Imports").string());
    EXPECT_EQ(chip.text(), QStringLiteral("Watch folder off"));
    settings.setWatchFolderEnabled(true);
    EXPECT_EQ(chip.text(), QStringLiteral("Watch folder on"));
    settings.setWatchFolderPath("Imports");
    EXPECT_EQ(chip.text(), QStringLiteral("Watch folder off"));
}

TEST_F(MainWindowHostTest, ANotesRequestWhileClosedOpensTheWindowOnNotesOnce) {
    AppEnvironment& environment = app.environment();
    environment.routing().requestNotesPane();
    ASSERT_TRUE(test::waitFor([&] { return mainWindow() != nullptr; }));
    MainWindowView* window = mainWindow();
    EXPECT_EQ(window->section(), MainWindowView::Section::notes);
    EXPECT_FALSE(environment.routing().pendingNotesPaneRoute());

    // Closed and opened again without a request: a new window on Home.
    QPointer<MainWindowView> closed(window);
    window->close();
    ASSERT_TRUE(test::waitFor([&] { return closed.isNull(); }));
    app.openMainWindowForAnotherCopy();
    ASSERT_NE(mainWindow(), nullptr);
    EXPECT_EQ(mainWindow()->section(), MainWindowView::Section::home);

    // A request while it is open on Home switches it.
    environment.routing().requestNotesPane();
    ASSERT_TRUE(
        test::waitFor([&] { return mainWindow()->section() == MainWindowView::Section::notes; }));
    EXPECT_FALSE(environment.routing().pendingNotesPaneRoute());
}

} // namespace
} // namespace sorvel
