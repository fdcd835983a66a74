#include "SorvelApp/AppDelegate.hpp"
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Launch/LaunchSequence.hpp"
#include "SorvelApp/Platform/TerminationSignalPipe.hpp"
#include "SorvelApp/SorvelApp.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/TrayIconPresenter.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelApp/WindowRouting.hpp"

#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

#include <csignal>

namespace sorvel {
namespace {

class SorvelAppTest : public ::testing::Test {
protected:
    // Declared first: the application logs while it is being built.
    std::vector<std::string> log;
    SorvelApp app{{
        .bundle = {.identifier = "com.sorvel.app", .version = "0.1.0"},
        .settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>()),
        .keychain = std::make_shared<test::NoKeyStore>(),
        .isTrayAvailable = [] { return false; },
        .log = [this](const std::string& line) { log.push_back(line); },
    }};
};

TEST_F(SorvelAppTest, TheShellIsWiredAroundOneEnvironment) {
    // The environment's fallback settings path opens the router's "settings" window.
    int built = 0;
    app.windows().registerWindow(QString::fromLatin1(WindowRouter::settingsId), [&] {
        ++built;
        return std::make_unique<QWidget>();
    });
    app.environment().routing().openSettings(SettingsTab::vault);
    EXPECT_EQ(built, 1);
    EXPECT_NE(app.windows().openWindow(QString::fromLatin1(WindowRouter::settingsId)), nullptr);
}

TEST_F(SorvelAppTest, EveryQuitAsksTheGate) {
    bool blocked = true;
    int asked = 0;
    // The launch installs the notes gate; the test replaces it with its own.
    app.launchSequence().start();
    EXPECT_TRUE(app.delegate().notesBlockedProvider);
    EXPECT_TRUE(app.delegate().notesUnsavedQuitDecision);
    EXPECT_FALSE(app.delegate().notesBlockedProvider());
    app.delegate().notesUnsavedQuitDecision = nullptr;
    app.delegate().notesBlockedProvider = [&] { return blocked; };
    EXPECT_FALSE(app.requestQuit()); // blocked without a decision: cancelled
    app.delegate().notesUnsavedQuitDecision = [&] {
        ++asked;
        return false;
    };
    // "Quit Sorvel" in the tray menu takes the same path.
    app.tray().rebuildMenu();
    for (QAction* action : app.tray().menu().actions())
        if (action->objectName() == QStringLiteral("trayQuitSorvel"))
            action->trigger();
    EXPECT_EQ(asked, 1);
    blocked = false;
    EXPECT_TRUE(app.requestQuit());
    EXPECT_EQ(asked, 1);
}

TEST_F(SorvelAppTest, AnotherCopysRequestOpensTheMainWindow) {
    int built = 0;
    app.windows().registerWindow(QString::fromLatin1(WindowRouter::mainId), [&] {
        ++built;
        return std::make_unique<QWidget>();
    });
    log.clear(); // what building the application logged (offscreen: no shortcut grabs)
    // Until the launch sequence has wired the delegate, a request opens nothing.
    app.openMainWindowForAnotherCopy();
    EXPECT_EQ(built, 0);
    app.launchSequence().start();
    app.openMainWindowForAnotherCopy();
    EXPECT_EQ(built, 1);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "[SorvelApp] Another copy of Sorvel asked for the main window",
                       "[SorvelApp] Another copy of Sorvel asked for the main window"}));
}

TEST(TerminationSignalPipe, DeliversSigtermAndSigintOnTheGuiThreadAndRestoresTheHandlers) {
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    {
        TerminationSignalPipe pipe;
        ASSERT_TRUE(pipe.isActive());
        TerminationSignalPipe second; // one owner of the handlers at a time
        EXPECT_FALSE(second.isActive());
        QSignalSpy received(&pipe, &TerminationSignalPipe::terminationRequested);
        ::raise(SIGTERM);
        ::raise(SIGINT);
        ASSERT_TRUE(test::waitFor([&] { return received.count() == 2; }));
        EXPECT_EQ(received.at(0).at(0).toInt(), SIGTERM);
        EXPECT_EQ(received.at(1).at(0).toInt(), SIGINT);
    }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

} // namespace
} // namespace sorvel
