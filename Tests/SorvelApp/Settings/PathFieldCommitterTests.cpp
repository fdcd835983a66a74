#include "SorvelApp/Settings/PathFieldCommitter.hpp"

#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Settings/SettingsRootView.hpp"
#include "SorvelApp/SorvelApp.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/JsonFileUserDefaults.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelApp/WindowRouting.hpp"

#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/XtermTarget.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>

namespace sorvel::test {
namespace {

namespace fs = std::filesystem;

TEST(PathFieldCommitterHeadless, OnlyAFocusMovingWithinTheWindowFinishesTheTyping) {
    const struct {
        Qt::FocusReason reason;
        bool staysInWindow;
        bool toChooser;
        bool commits;
    } cases[] = {
        {Qt::TabFocusReason, true, false, true},
        {Qt::BacktabFocusReason, true, false, true},
        {Qt::MouseFocusReason, true, false, true},
        {Qt::ShortcutFocusReason, true, false, true},
        {Qt::OtherFocusReason, true, false, true},
        // "Choose…" pressed: its dialog answers for the field.
        {Qt::MouseFocusReason, true, true, false},
        {Qt::OtherFocusReason, true, true, false},
        // Tab onto "Choose…" moves on from the field like Tab onto any other control.
        {Qt::TabFocusReason, true, true, true},
        {Qt::BacktabFocusReason, true, true, true},
        // The tray, a file manager, the folder dialog: another window became active.
        {Qt::ActiveWindowFocusReason, false, false, false},
        {Qt::ActiveWindowFocusReason, true, false, false},
        // The field's own context menu.
        {Qt::PopupFocusReason, false, false, false},
        {Qt::PopupFocusReason, true, false, false},
        {Qt::MenuBarFocusReason, true, false, false},
        {Qt::NoFocusReason, true, false, false},
        // A click or Tab whose target lies in another window is no move within this one.
        {Qt::MouseFocusReason, false, false, false},
        {Qt::TabFocusReason, false, false, false},
        {Qt::OtherFocusReason, false, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathFieldCommitter::commitsOnFocusLoss({.reason = c.reason,
                                                          .focusStaysInWindow = c.staysInWindow,
                                                          .focusGoesToChooser = c.toChooser}),
                  c.commits)
            << "reason " << c.reason << ", stays " << c.staysInWindow << ", to the chooser "
            << c.toChooser;
}

// Every folder below `root`, as paths relative to it.
std::set<std::string> foldersUnder(const fs::path& root) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_directory())
            found.insert(fs::relative(entry.path(), root).string());
    return found;
}

// Every note (Markdown) file below `root`, as paths relative to it.
std::set<std::string> notesUnder(const fs::path& root) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".md")
            found.insert(fs::relative(entry.path(), root).string());
    return found;
}

// One path field of Settings → Vault: what is typed before other windows take the focus and
// what after, the setting it is stored under, and what the whole path makes on disk once
// stored (folders below the case's root).
struct PathFieldCase {
    const char* name;
    const char* field;
    AppSettingKey key;
    std::string partial; // "@" stands for the case's root folder
    std::string rest;
    std::set<std::string> madeOnceStored;
    bool queuedNote = false; // a note waits for the output folder
};

void PrintTo(const PathFieldCase& c, std::ostream* out) {
    *out << c.name;
}

// The application as main builds it, on a screen managed by a window manager: the vault at
// "Notes" with its watch folder watched.
class PathFieldDesktop {
protected:
    PathFieldDesktop() {
        fs::create_directories(root / "Notes" / ".obsidian");
        fs::create_directories(root / "Notes" / "_inbox" / "audio");
        fs::create_directories(root / "Documents" / "Vault" / ".obsidian");
        settings->setVaultPath((root / "Notes").string());
        settings->setWatchFolderPath((root / "Notes" / "_inbox" / "audio").string());
        settings->setWatchFolderEnabled(true);
        // Outside the vault and missing: a note waits for another output folder.
        settings->setOutputFolder((root / "Gone").string());
    }

    void startApplication() {
        app = std::make_unique<SorvelApp>(SorvelApp::Dependencies{
            .bundle = {.identifier = "com.sorvel.app", .version = "0.1.0"},
            .settings = settings,
            .keychain = std::make_shared<NoKeyStore>(),
            .isTrayAvailable = [] { return false; },
        });
    }

    // Settings at its Vault tab, shown and active; null when any step failed.
    QWidget* openVaultSettings() {
        app->environment().routing().openSettings(SettingsTab::vault);
        QWidget* window = app->windows().openWindow(QString::fromLatin1(WindowRouter::settingsId));
        if (window == nullptr || !QTest::qWaitForWindowExposed(window) || !activate(*window))
            return nullptr;
        return window;
    }

    QString withRoot(const std::string& text) const {
        QString result = QString::fromStdString(text);
        return result.replace(QLatin1Char('@'), QString::fromStdString(root.path().string()));
    }

    // Gives the X server's focus to the window as a click on it would, through the window
    // manager.
    static bool activate(QWidget& window) {
        return runCommand("xdotool windowactivate --sync " + std::to_string(window.winId()))
                       .exitCode == 0 &&
               waitFor([&] { return window.isActiveWindow(); });
    }

    TemporaryDirectory root{"path-fields"};
    TemporaryDirectory data{"settings"};
    std::shared_ptr<AppSettingsStore> settings = std::make_shared<AppSettingsStore>(
        std::make_shared<JsonFileUserDefaults>(data / "defaults.json"));
    std::unique_ptr<SorvelApp> app;
};

class PathFieldsWithWindowManager : public ::testing::TestWithParam<PathFieldCase>,
                                    protected PathFieldDesktop {};
class PathFieldDesktopTest : public ::testing::Test, protected PathFieldDesktop {};

// Typed key by key, the path is left half-way while another window of Sorvel and then another
// application take the focus: nothing is stored, created or written. Back in Settings the
// typing goes on, and Tab stores the whole path, which alone is then created or written into.
TEST_P(PathFieldsWithWindowManager, AnotherWindowTakingTheFocusStoresNothing) {
    const PathFieldCase& c = GetParam();
    startApplication();
    VaultErrorPresenter* presenter = app->environment().vaultErrorPresenter();
    ASSERT_NE(presenter, nullptr);
    if (c.queuedNote) {
        app->environment().noteQueue()->enqueue("# Standup\n", "2026-03-05-1407-a1b2-standup.md");
        awaitTask(presenter->noteWasQueued());
        ASSERT_EQ(app->environment().noteQueue()->pendingCount(), 1);
    }
    int stored = 0;
    QObject scope;
    QObject::connect(&settings->changes(), &AppSettingsChangeNotifier::changed, &scope,
                     [&](AppSettingKey key) { stored += key == c.key ? 1 : 0; });

    QPointer<QWidget> window = openVaultSettings();
    ASSERT_NE(window, nullptr);
    auto* field = window->findChild<QLineEdit*>(QString::fromLatin1(c.field));
    ASSERT_NE(field, nullptr);
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_TRUE(field->hasFocus());
    field->selectAll();
    const std::set<std::string> before = foldersUnder(root.path());

    QTest::keyClicks(field, withRoot(c.partial));
    QWidget other;
    other.setObjectName(QStringLiteral("otherWindow"));
    other.setWindowTitle(QStringLiteral("Another window"));
    other.resize(300, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    ASSERT_TRUE(activate(other));
    EXPECT_EQ(stored, 0) << "another window of Sorvel";
    XtermTarget xterm(root / "typed-into-xterm");
    ASSERT_TRUE(xterm.start()) << xterm.error();
    ASSERT_TRUE(waitFor([] { return QApplication::activeWindow() == nullptr; }));
    EXPECT_EQ(stored, 0) << "another application";
    if (c.queuedNote) {
        awaitTask(presenter->noteWasQueued());
        EXPECT_EQ(app->environment().noteQueue()->pendingCount(), 1);
    }
    EXPECT_EQ(foldersUnder(root.path()), before);
    EXPECT_EQ(notesUnder(root.path()), std::set<std::string>{});

    ASSERT_TRUE(activate(*window));
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(stored, 0) << "coming back";
    QTest::keyClicks(field, withRoot(c.rest));
    const QString whole = withRoot(c.partial + c.rest);
    ASSERT_EQ(field->text(), whole);
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_FALSE(field->hasFocus());
    // A vault path is stored once it is judged, off the GUI thread.
    EXPECT_TRUE(waitFor([&] { return stored == 1; }));
    EXPECT_EQ(stored, 1);
    if (c.queuedNote) {
        awaitTask(presenter->noteWasQueued());
        EXPECT_EQ(app->environment().noteQueue()->pendingCount(), 0);
        EXPECT_EQ(notesUnder(root.path()),
                  std::set<std::string>{"Notes/Meetings/2026-03-05-1407-a1b2-standup.md"});
    }
    std::set<std::string> after = before;
    after.insert(c.madeOnceStored.begin(), c.madeOnceStored.end());
    // The watch folder's follower creates the stored folder in its own time.
    EXPECT_TRUE(waitFor([&] { return foldersUnder(root.path()) == after; }));
    EXPECT_EQ(foldersUnder(root.path()), after);

    window->close();
    ASSERT_TRUE(waitFor([&] { return window.isNull() || !window->isVisible(); }));
    EXPECT_EQ(stored, 1) << "closing stores nothing more";
}

INSTANTIATE_TEST_SUITE_P(SettingsVault, PathFieldsWithWindowManager,
                         ::testing::Values(
                             // On the way to a vault inside it, the folder holding it.
                             PathFieldCase{.name = "vault path",
                                           .field = "vaultPathField",
                                           .key = AppSettingKey::vaultPath,
                                           .partial = "@/Documents",
                                           .rest = "/Vault",
                                           .madeOnceStored = {"Documents/Vault/_inbox",
                                                              "Documents/Vault/_inbox/audio"}},
                             PathFieldCase{.name = "output folder",
                                           .field = "outputFolderField",
                                           .key = AppSettingKey::outputFolder,
                                           .partial = "Mee",
                                           .rest = "tings",
                                           .madeOnceStored = {"Notes/Meetings"},
                                           .queuedNote = true},
                             PathFieldCase{.name = "watch folder",
                                           .field = "watchFolderPathField",
                                           .key = AppSettingKey::watchFolderPath,
                                           .partial = "@/Voi",
                                           .rest = "ce memos",
                                           .madeOnceStored = {"Voice memos"}}),
                         [](const ::testing::TestParamInfo<PathFieldCase>& row) {
                             return std::string(row.param.field);
                         });

using SettingsTabsWithWindowManager = PathFieldDesktopTest;

// Leaving the Vault tab for another tab of Settings, or closing Settings, is moving on from the
// field: the typed watch path is stored, and the folder made.
TEST_F(SettingsTabsWithWindowManager, LeavingTheTabOrClosingSettingsStoresTheTypedPath) {
    startApplication();
    QPointer<QWidget> window = openVaultSettings();
    ASSERT_NE(window, nullptr);
    auto* field = window->findChild<QLineEdit*>(QStringLiteral("watchFolderPathField"));
    auto* tabs = window->findChild<QTabWidget*>();
    ASSERT_TRUE(field != nullptr && tabs != nullptr);
    QTabBar* bar = tabs->tabBar();
    const auto clickTab = [&](SettingsTab tab) {
        const int index =
            static_cast<int>(std::distance(std::begin(SettingsRootView::allTabs),
                                           std::find(std::begin(SettingsRootView::allTabs),
                                                     std::end(SettingsRootView::allTabs), tab)));
        ASSERT_EQ(bar->tabText(index), SettingsRootView::tabLabel(tab));
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    };
    QTest::mouseClick(field, Qt::LeftButton);
    field->selectAll();
    QTest::keyClicks(field, withRoot("@/Inbox"));
    EXPECT_EQ(settings->watchFolderPath(), (root / "Notes" / "_inbox" / "audio").string());
    clickTab(SettingsTab::recording);
    EXPECT_EQ(settings->watchFolderPath(), (root / "Inbox").string());
    EXPECT_TRUE(waitFor([&] { return fs::is_directory(root / "Inbox"); }));

    clickTab(SettingsTab::vault);
    QTest::mouseClick(field, Qt::LeftButton);
    field->selectAll();
    QTest::keyClicks(field, withRoot("@/Later"));
    EXPECT_EQ(settings->watchFolderPath(), (root / "Inbox").string());
    window->close();
    EXPECT_EQ(settings->watchFolderPath(), (root / "Later").string());
    EXPECT_TRUE(waitFor([&] { return fs::is_directory(root / "Later"); }));
}

} // namespace
} // namespace sorvel::test
