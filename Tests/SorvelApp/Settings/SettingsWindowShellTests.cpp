#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Settings/SettingsRootView.hpp"
#include "SorvelApp/Settings/SettingsWindowRegistration.hpp"
#include "SorvelApp/Settings/VaultSettingsView.hpp"
#include "SorvelApp/SorvelApp.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/JsonFileUserDefaults.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelApp/WindowRouting.hpp"

#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/Screenshots.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "SettingsTestSupport.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

namespace sorvel {
namespace {

// The whole application shell, as main builds it, with its settings window registration.
class SettingsWindowShellTest : public ::testing::Test {
protected:
    SettingsRootView* openSettingsWindow() {
        return qobject_cast<SettingsRootView*>(
            app.windows().openWindow(QString::fromLatin1(WindowRouter::settingsId)));
    }

    test::TemporaryDirectory folder{"shell"};
    SorvelApp app{{
        .bundle = {.identifier = "com.sorvel.app", .version = "0.1.0"},
        .settings = std::make_shared<AppSettingsStore>(
            std::make_shared<JsonFileUserDefaults>(folder.path() / "defaults.json")),
        .keychain = std::make_shared<test::NoKeyStore>(),
        .isTrayAvailable = [] { return false; },
    }};
};

TEST_F(SettingsWindowShellTest, OpenSettingsOpensFollowsAndRebuildsTheWindow) {
    SettingsWindowRegistration* registration = &app.settingsWindows();
    ASSERT_EQ(openSettingsWindow(), nullptr);

    app.environment().routing().openSettings(SettingsTab::dictation);
    QPointer<SettingsRootView> first = openSettingsWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(registration->window(), first.data());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(first.data()));
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Sorvel Settings"));
    EXPECT_EQ(first->selection(), SettingsTab::dictation);

    // What the main window's "Settings" does: a request for General reaches the open window.
    app.environment().routing().openSettings(SettingsTab::general);
    EXPECT_EQ(openSettingsWindow(), first.data());
    EXPECT_EQ(first->selection(), SettingsTab::general);

    first->close();
    ASSERT_TRUE(test::waitFor([&] { return first.isNull(); }));
    EXPECT_EQ(openSettingsWindow(), nullptr);

    app.environment().routing().openSettings(SettingsTab::vault);
    SettingsRootView* second = openSettingsWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->selection(), SettingsTab::vault);
    EXPECT_EQ(second->routeRequest(), app.environment().routing().settingsRouteRequest());
}

// The window as the application builds it, each tab showing its real page (the root view's own
// screenshots use stand-in pages for the tabs built outside the Settings area).
TEST_F(SettingsWindowShellTest, ScreenshotsOfEveryTabOfTheApplicationsWindow) {
    const std::map<SettingsTab, const char*> pages{
        {SettingsTab::general, "sorvel::GeneralSettingsView"},
        {SettingsTab::recording, "sorvel::RecordingSettingsView"},
        {SettingsTab::vault, "sorvel::VaultSettingsView"},
        {SettingsTab::summarization, "sorvel::SummarizationSettingsView"},
        {SettingsTab::dictation, "sorvel::DictationSettingsView"},
        {SettingsTab::models, "sorvel::ModelCenterView"},
    };
    for (const SettingsTab tab : SettingsRootView::allTabs) {
        app.environment().routing().openSettings(tab);
        SettingsRootView* window = openSettingsWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        const auto* tabs = window->findChild<QTabWidget*>();
        ASSERT_NE(tabs, nullptr);
        ASSERT_NE(tabs->currentWidget(), nullptr);
        EXPECT_STREQ(tabs->currentWidget()->metaObject()->className(), pages.at(tab));
        test::saveScreenshot(*window, QStringLiteral("SettingsWindowApp-") +
                                          SettingsRootView::tabLabel(tab));
    }
}

// The application's settings window on the smallest screen it must fit, framed by a window
// manager: with its frame it lies on the screen, and no tab's page needs more room than the
// window gives it.
class SettingsWindowShellWithWindowManager : public SettingsWindowShellTest {};

TEST_F(SettingsWindowShellWithWindowManager, EveryTabFitsA1280x800Screen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LE(screen.width(), 1280);
    ASSERT_LE(screen.height(), 800);
    for (const SettingsTab tab : SettingsRootView::allTabs) {
        SCOPED_TRACE(SettingsRootView::tabLabel(tab).toStdString());
        app.environment().routing().openSettings(tab);
        SettingsRootView* window = openSettingsWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(test::waitFor([&] {
            return window->frameGeometry().height() > window->height();
        })) << "the window manager framed the window";
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(screen.contains(frame))
            << frame.width() << "x" << frame.height() << " at " << frame.x() << "," << frame.y();
        const QWidget* page = window->findChild<QTabWidget*>()->currentWidget();
        ASSERT_NE(page, nullptr);
        EXPECT_LE(page->minimumSizeHint().height(), page->height());
        EXPECT_LE(page->minimumSizeHint().width(), page->width());
        if (tab == SettingsTab::recording)
            test::saveScreenScreenshot(QStringLiteral("SettingsWindow1280x800"));
    }
}

// The Vault tab of the application's own window, reached as the user reaches it (General first,
// then a click on its tab): a typed vault path that is not taken is told on screen, between the
// field and its Choose… button, with where notes go meanwhile; the "Checking this folder…" line
// shown before the answer leaves it its room. Each path is typed twice: the second answer
// follows a line already told.
TEST_F(SettingsWindowShellWithWindowManager, AVaultPathNotTakenIsToldOnScreenUnderTheField) {
    const std::filesystem::path stored = folder.path() / "Vault B";
    std::filesystem::create_directories(stored / ".obsidian");
    AppSettingsStore& settings = app.environment().settings();
    settings.setVaultPath(stored.string());
    app.environment().routing().openSettings(SettingsTab::general);
    SettingsRootView* window = openSettingsWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTabBar* bar = window->tabs().tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {},
                      bar->tabRect(static_cast<int>(SettingsTab::vault)).center());
    auto& view = test::findByName<VaultSettingsView>(*window, "vaultTab");
    ASSERT_TRUE(view.isVisible());
    auto& field = test::findByName<QLineEdit>(view, "vaultPathField");
    auto& problem = test::findByName<QLabel>(view, "vaultPathProblem");
    auto& choose = test::findByName<QPushButton>(view, "chooseVaultButton");

    const struct {
        const char* name;
        QString typed;
        QString told;
    } cases[] = {
        {"a folder that does not exist (judged on a worker)",
         QString::fromStdString((folder.path() / "Nowhere").string()),
         "This folder doesn't exist."},
        {"a relative path (nothing to judge)", "Relative/Vault", "This folder doesn't exist."},
    };
    for (const auto& each : cases) {
        for (int pass = 1; pass <= 2; ++pass) {
            SCOPED_TRACE(std::string(each.name) + ", typed " + std::to_string(pass) + "x");
            QTest::mouseClick(&field, Qt::LeftButton);
            field.selectAll();
            QTest::keyClicks(&field, each.typed);
            QTest::keyClick(&field, Qt::Key_Return);
            ASSERT_TRUE(test::waitFor([&] { return !view.isJudgingVault(); }));
            EXPECT_EQ(field.text(), each.typed);
            EXPECT_EQ(problem.text(), each.told + " Not taken: notes still go to " +
                                          QString::fromStdString(stored.string()) + ".");
            ASSERT_TRUE(test::waitFor([&] { return test::takesItsRoom(problem); }))
                << "shown " << problem.isVisible() << ", " << problem.height() << " px high, "
                << problem.heightForWidth(problem.width()) << " px needed";
            const QRect line(problem.mapTo(&view, QPoint()), problem.size());
            EXPECT_LE(field.mapTo(&view, QPoint(0, field.height())).y(), line.top());
            EXPECT_LE(line.bottom(), choose.mapTo(&view, QPoint()).y());
            EXPECT_EQ(settings.vaultPath(), stored.string());
        }
    }
    test::saveScreenshot(*window, QStringLiteral("SettingsWindowVaultNotTaken"));
}

} // namespace
} // namespace sorvel
