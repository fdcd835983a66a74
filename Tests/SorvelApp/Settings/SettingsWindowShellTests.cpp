#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Settings/SettingsRootView.hpp"
#include "SorvelApp/Settings/SettingsWindowRegistration.hpp"
#include "SorvelApp/SorvelApp.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/JsonFileUserDefaults.hpp"
#include "SorvelApp/WindowRouter.hpp"

#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "SettingsTestSupport.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QPointer>
#include <QTabWidget>
#include <QTest>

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

    app.environment().openSettings(SettingsTab::dictation);
    QPointer<SettingsRootView> first = openSettingsWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(registration->window(), first.data());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(first.data()));
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Sorvel Settings"));
    EXPECT_EQ(first->selection(), SettingsTab::dictation);

    // What the main window's "Settings" does: a request for General reaches the open window.
    app.environment().openSettings(SettingsTab::general);
    EXPECT_EQ(openSettingsWindow(), first.data());
    EXPECT_EQ(first->selection(), SettingsTab::general);

    first->close();
    ASSERT_TRUE(test::waitFor([&] { return first.isNull(); }));
    EXPECT_EQ(openSettingsWindow(), nullptr);

    app.environment().openSettings(SettingsTab::vault);
    SettingsRootView* second = openSettingsWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->selection(), SettingsTab::vault);
    EXPECT_EQ(second->routeRequest(), app.environment().settingsRouteRequest());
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
        app.environment().openSettings(tab);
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

} // namespace
} // namespace sorvel
