#include "SorvelApp/AppDelegate.hpp"
#include "SorvelApp/Support/BrandAssets.hpp"
#include "SorvelApp/TrayIconPresenter.hpp"
#include "SorvelApp/WindowRouter.hpp"

#include "AppSupport/QtWaiting.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QScreen>

namespace sorvel {
namespace {

// The shell around a tray icon: a router with test windows for "main" and "panel", and a
// delegate the cases fill.
class TrayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* id : {"main", "panel"})
            windows.registerWindow(QString::fromLatin1(id), [this, id] {
                opened.push_back(id);
                auto window = std::make_unique<QWidget>();
                window->resize(200, 120);
                return window;
            });
    }

    std::unique_ptr<TrayIconPresenter> makePresenter(std::function<bool()> isTrayAvailable = {}) {
        return std::make_unique<TrayIconPresenter>(TrayIconPresenter::Dependencies{
            .delegate = delegate,
            .windows = windows,
            .brand = brand,
            .requestQuit = [this] { ++quitRequests; },
            .isTrayAvailable = std::move(isTrayAvailable),
            .log = [this](const std::string& line) { log.push_back(line); },
        });
    }

    static std::vector<QString> menuTexts(QMenu& menu) {
        std::vector<QString> texts;
        for (QAction* action : menu.actions())
            texts.push_back(action->isSeparator() ? QStringLiteral("---") : action->text());
        return texts;
    }

    AppDelegate delegate;
    WindowRouter windows{nullptr};
    BrandAssets brand;
    std::vector<std::string> log;
    std::vector<std::string> opened;
    int quitRequests = 0;
};

using TrayIconPresenterLogic = TrayFixture;

TEST_F(TrayIconPresenterLogic, TheMenuListsTheDelegatesEntriesThenOpenAndQuit) {
    auto presenter = makePresenter();
    EXPECT_EQ(presenter->trayIcon().toolTip(), QStringLiteral("Sorvel"));
    EXPECT_EQ(menuTexts(presenter->menu()),
              (std::vector<QString>{"Open Sorvel", "Quit Sorvel"})); // before the launch sequence

    bool recording = true;
    int stops = 0;
    delegate.isRecordingProvider = [&] { return recording; };
    delegate.stopRecordingAction = [&] { ++stops; };
    delegate.openSettingsAction = [] {};
    presenter->rebuildMenu();
    EXPECT_EQ(menuTexts(presenter->menu()),
              (std::vector<QString>{"Stop Recording", "Open Settings\u2026", "---", "Open Sorvel",
                                    "Quit Sorvel"}));
    presenter->menu().actions()[0]->trigger();
    EXPECT_EQ(stops, 1);

    recording = false;
    presenter->rebuildMenu();
    EXPECT_EQ(menuTexts(presenter->menu()),
              (std::vector<QString>{"Open Settings\u2026", "---", "Open Sorvel", "Quit Sorvel"}));

    recording = true;
    presenter->rebuildMenu();
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(folder);
    presenter->menu().adjustSize();
    EXPECT_TRUE(presenter->menu().grab().save(folder + "/TrayMenu.png"));
    recording = false;
    presenter->rebuildMenu();

    presenter->menu().actions()[2]->trigger();
    EXPECT_EQ(opened, std::vector<std::string>{"main"});
    presenter->menu().actions()[3]->trigger();
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(TrayIconPresenterLogic, AClickOpensThePanelAndADoubleClickIsTheApplicationIconClick) {
    auto presenter = makePresenter();
    int reopened = 0;
    presenter->handleActivation(QSystemTrayIcon::DoubleClick); // nothing filled yet: nothing
    delegate.openMainWindowAction = [&] { ++reopened; };
    presenter->handleActivation(QSystemTrayIcon::Trigger);
    presenter->handleActivation(QSystemTrayIcon::DoubleClick);
    presenter->handleActivation(QSystemTrayIcon::Context);
    EXPECT_EQ(opened, std::vector<std::string>{"panel"});
    EXPECT_EQ(reopened, 1);
}

// Qt on Xvfb without a tray host.
using TrayIconPresenterOnX11 = TrayFixture;

TEST_F(TrayIconPresenterOnX11, WithoutATrayHostItLogsOnceAndOpensTheMainWindow) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    auto presenter = makePresenter();
    presenter->start();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "[TrayIconPresenter] No system tray on this desktop; opening the main "
                      "window instead");
    EXPECT_EQ(opened, std::vector<std::string>{"main"});
    EXPECT_FALSE(presenter->trayIcon().isVisible());
}

// Qt on Xvfb with trayer as the tray host.
using TrayIconPresenterWithTray = TrayFixture;

TEST_F(TrayIconPresenterWithTray, TheIconAppearsInTheTrayShowingTheMark) {
    ASSERT_TRUE(test::waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "trayer is not the tray host";
    // A text colour no other pixel of the tray has, so the mark's pixels can be told apart.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::WindowText, QColor(255, 0, 255));
    QApplication::setPalette(palette);
    auto presenter = makePresenter();
    presenter->start();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(opened.empty());
    ASSERT_TRUE(presenter->trayIcon().isVisible());

    QImage shot;
    int markPixels = 0;
    const bool shown = test::waitFor([&] {
        const QRect area = presenter->trayIcon().geometry();
        if (area.width() <= 0)
            return false;
        shot = QGuiApplication::primaryScreen()
                   ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                   .toImage();
        markPixels = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor pixel = shot.pixelColor(x, y);
                if (pixel.red() > 200 && pixel.blue() > 200 && pixel.green() < 60)
                    ++markPixels;
            }
        return markPixels > 30;
    });
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(folder);
    shot.save(folder + "/TrayIcon.png");
    EXPECT_TRUE(shown) << "mark pixels: " << markPixels;
    QApplication::setPalette(QPalette());
}

} // namespace
} // namespace sorvel
