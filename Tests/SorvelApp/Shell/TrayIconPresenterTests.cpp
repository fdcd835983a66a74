/*
 * Tests the tray presenter's menu, click handling, icon drawing and tooltip, and its behaviour on
 * desktops with and without a tray host. The fixture supplies a delegate, a window router and
 * recorders; a test fills the delegate's callbacks, rebuilds the menu or sends an activation, and
 * then reads what was opened, logged or asked to quit. Icon looks are judged by counting pixels
 * near known colours. The last test connects a recording coordinator and follows the number of
 * icon updates through one recording. Some tests also save pictures to a screenshots folder beside
 * the test program.
 */
#include "SorvelApp/AppDelegate.hpp"
#include "SorvelApp/Support/BrandAssets.hpp"
#include "SorvelApp/Support/Theme.hpp"
#include "SorvelApp/TrayIconPresenter.hpp"
#include "SorvelApp/WindowRouter.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "RecordingCoordinatorTestSupport.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QScreen>

#include <cstdlib>

namespace sorvel {
namespace {

// The shell around a tray icon: a router with test windows for "main" and "panel", and a
// delegate the cases fill.
class TrayFixture : public ::testing::Test {
protected:
    // Both windows are registered as factories, so an id enters the opened list when its window is
    // built, not when it is registered.
    void SetUp() override {
        for (const char* id : {"main", "panel"})
            windows.registerWindow(QString::fromLatin1(id), [this, id] {
                opened.push_back(id);
                auto window = std::make_unique<QWidget>();
                window->resize(200, 120);
                return window;
            });
    }

    // Tests fill the fixture's delegate after this call and expect the presenter to see the
    // change, so both must work on the same object. The callbacks capture the fixture, so the
    // presenter must not outlive it; as a local of the test body it is destroyed first.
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

    // Separators become "---", so the expected lists also pin down where they stand.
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

    // The provider captures this flag by reference, so flipping it changes the answer the next
    // rebuildMenu gets.
    bool recording = true;
    int stops = 0;
    delegate.isRecordingProvider = [&] { return recording; };
    delegate.stopRecordingAction = [&] { ++stops; };
    // An empty action is enough: the entry is listed because the callback is set, as its absence
    // from the first menu shows.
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

    // Recording is switched on again only so that the picture shows the longest menu.
    recording = true;
    presenter->rebuildMenu();
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(folder);
    // The menu has never been shown, so it is given its proper size before it is grabbed.
    presenter->menu().adjustSize();
    EXPECT_TRUE(presenter->menu().grab().save(folder + "/TrayMenu.png"));
    // Back to the menu without Stop Recording, because the positions below depend on it: 0 is Open
    // Settings, 1 the separator, 2 Open Sorvel and 3 Quit Sorvel.
    recording = false;
    presenter->rebuildMenu();

    presenter->menu().actions()[2]->trigger();
    EXPECT_EQ(opened, std::vector<std::string>{"main"});
    presenter->menu().actions()[3]->trigger();
    EXPECT_EQ(quitRequests, 1);
}

// The activation reasons are passed in directly, so this needs no tray. A single click goes
// through the router, a double click through the delegate's action, and a context click adds to
// neither count.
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
    // These two conditions come from the desktop the test runs on. Without them the fallback would
    // not be reached, so the test stops here.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    auto presenter = makePresenter();
    presenter->start();
    // Stops on a wrong count, since the next check reads the first entry.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "[TrayIconPresenter] No system tray on this desktop; opening the main "
                      "window instead");
    EXPECT_EQ(opened, std::vector<std::string>{"main"});
    EXPECT_FALSE(presenter->trayIcon().isVisible());
}

// Qt on Xvfb with trayer as the tray host.
using TrayIconPresenterWithTray = TrayFixture;

TEST_F(TrayIconPresenterWithTray, TheIconAppearsInTheTrayShowingTheMark) {
    // The tray host is a separate program and may still be starting, so its arrival is waited for.
    ASSERT_TRUE(test::waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "trayer is not the tray host";
    // A text colour no other pixel of the tray has, so the mark's pixels can be told apart.
    QPalette palette = QApplication::palette();
    // The mark takes its colour from the palette, so this has to be in place before the presenter
    // is built.
    palette.setColor(QPalette::WindowText, QColor(255, 0, 255));
    QApplication::setPalette(palette);
    auto presenter = makePresenter();
    presenter->start();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(opened.empty());
    ASSERT_TRUE(presenter->trayIcon().isVisible());

    QImage shot;
    int markPixels = 0;
    // The host places and paints the icon in its own time, so the screen is polled until enough of
    // the mark is visible.
    const bool shown = test::waitFor([&] {
        // An empty area means the icon has no place in the tray yet, and the poll tries again.
        const QRect area = presenter->trayIcon().geometry();
        if (area.width() <= 0)
            return false;
        // Window 0 stands for the whole screen, so the picture holds what is really displayed and
        // not what the presenter meant to draw.
        shot = QGuiApplication::primaryScreen()
                   ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                   .toImage();
        // Counted afresh at each poll, so the number belongs to the last picture alone.
        markPixels = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor pixel = shot.pixelColor(x, y);
                // The limits leave room for slightly blended edges: (230, 40, 230) counts, while a
                // half-white (255, 128, 255) does not.
                if (pixel.red() > 200 && pixel.blue() > 200 && pixel.green() < 60)
                    ++markPixels;
            }
        return markPixels > 30;
    });
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(folder);
    shot.save(folder + "/TrayIcon.png");
    EXPECT_TRUE(shown) << "mark pixels: " << markPixels;
    // The palette belongs to the whole application, so later tests in this process would otherwise
    // draw with magenta text.
    QApplication::setPalette(QPalette());
}

// Pixels of the accent colour (the REC pill) and of the error red (the vault dot).
int pixelsNear(const QImage& image, QRgb colour, int minimumY = 0) {
    // Counts nearly opaque pixels from row minimumY downwards whose channels each differ by less
    // than 12 from the wanted colour. For a wanted red of 200, values from 189 to 211 match. The
    // tolerance allows for smoothed edges.
    int count = 0;
    for (int y = minimumY; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const QColor wanted = QColor::fromRgba(colour);
            if (pixel.alpha() > 200 && std::abs(pixel.red() - wanted.red()) < 12 &&
                std::abs(pixel.green() - wanted.green()) < 12 &&
                std::abs(pixel.blue() - wanted.blue()) < 12)
                ++count;
        }
    return count;
}

// composeIcon is called without a presenter, so the four combinations of recording and vault error
// are tested as plain images.
TEST(TrayIconLook, IdleRecordingAndVaultErrorLooksShowTheirMarks) {
    BrandAssets brand;
    const QPixmap mark = brand.menubarIcon(QApplication::palette())
                             .pixmap(TrayIconPresenter::iconSize, TrayIconPresenter::iconSize);
    const auto image = [&](bool recording, bool vaultError) {
        return TrayIconPresenter::composeIcon(mark,
                                              {.recording = recording, .vaultError = vaultError})
            .toImage();
    };
    const QImage idle = image(false, false);
    const QImage rec = image(true, false);
    const QImage vault = image(false, true);
    const QImage both = image(true, true);
    EXPECT_EQ(idle.size(), QSize(22, 22));
    EXPECT_EQ(pixelsNear(idle, Theme::accent().color().rgb()), 0);
    // The plain mark contains neither badge colour, so matches in the other looks come from the
    // badges.
    EXPECT_EQ(pixelsNear(idle, TrayIconPresenter::errorColour), 0);
    // The pill lies on the lower edge only, with its letters inside it.
    EXPECT_GT(pixelsNear(rec, Theme::accent().color().rgb(), 13), 60);
    // The count for the whole icon minus the count from row 13 down leaves rows 0 to 12, where no
    // accent pixel may lie.
    EXPECT_EQ(pixelsNear(rec, Theme::accent().color().rgb()) -
                  pixelsNear(rec, Theme::accent().color().rgb(), 13),
              0);
    EXPECT_GT(pixelsNear(rec, qRgb(255, 255, 255), 13), 3);
    EXPECT_EQ(pixelsNear(rec, TrayIconPresenter::errorColour), 0);
    // The dot sits in the top-right corner.
    EXPECT_EQ(vault.pixelColor(18, 3).rgb() | 0xFF000000, TrayIconPresenter::errorColour);
    EXPECT_EQ(pixelsNear(vault, Theme::accent().color().rgb()), 0);
    // With both marks on, each must still be large enough, so neither may cover the other.
    EXPECT_GT(pixelsNear(both, Theme::accent().color().rgb(), 13), 60);
    EXPECT_GT(pixelsNear(both, TrayIconPresenter::errorColour), 20);

    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(folder);
    // Room for four looks of 22 pixels at four times their size: 352 wide and 88 high.
    QImage sheet(4 * 22 * 4, 22 * 4, QImage::Format_ARGB32);
    // A new QImage starts with undefined contents, so it is filled before the partly transparent
    // icons are drawn over it.
    sheet.fill(QColor(0x30, 0x30, 0x30));
    QPainter painter(&sheet);
    int x = 0;
    // The looks start at x = 0, 88, 176 and 264, and the last one ends at the sheet's width of
    // 352.
    for (const QImage& look : {idle, rec, vault, both}) {
        painter.drawImage(QRect(x, 0, 88, 88), look);
        x += 88;
    }
    // The painter has to let go of the image before it is saved.
    painter.end();
    EXPECT_TRUE(sheet.save(folder + "/TrayIconLooks.png"));
}

TEST(TrayIconLook, TheTooltipNamesTheRecordingAndItsTime) {
    EXPECT_EQ(TrayIconPresenter::toolTipText(false, 0), QStringLiteral("Sorvel"));
    // The time is ignored while nothing is being recorded.
    EXPECT_EQ(TrayIconPresenter::toolTipText(false, 65), QStringLiteral("Sorvel"));
    // 65 seconds are one minute and five seconds, and the minutes carry no leading zero. From one
    // hour on they do: 3661 is 3600 + 60 + 1, shown as 1:01:01.
    EXPECT_EQ(TrayIconPresenter::toolTipText(true, 65),
              QStringLiteral("Sorvel \u2014 Recording 1:05"));
    EXPECT_EQ(TrayIconPresenter::toolTipText(true, 3661),
              QStringLiteral("Sorvel \u2014 Recording 1:01:01"));
}

// The presenter follows a real coordinator: REC on the edge into recording and off on the
// edge out of it, the icon set only when its look changes.
TEST_F(TrayIconPresenterLogic, TheIconFollowsTheRecordingEdgesAndTheVaultError) {
    // Declared before the presenter, so it is destroyed after it and the coordinator pointer stays
    // valid for the presenter's whole life.
    test::CoordinatorHarness harness;
    auto presenter = std::make_unique<TrayIconPresenter>(TrayIconPresenter::Dependencies{
        .delegate = delegate,
        .windows = windows,
        .brand = brand,
        .requestQuit = [] {},
        .isTrayAvailable = {},
        .log = {},
        .coordinator = harness.coordinator.get(),
    });
    // Reads the picture back from the tray icon itself, so the checks cover what was really set
    // and not only the look the presenter reports.
    const auto shown = [&] { return presenter->trayIcon().icon().pixmap(22, 22).toImage(); };
    EXPECT_EQ(presenter->look(), (TrayIconPresenter::Look{}));
    // Building the presenter sets the icon once, so the counts below start from 1.
    EXPECT_EQ(presenter->iconUpdateCount(), 1);
    EXPECT_EQ(pixelsNear(shown(), Theme::accent().color().rgb()), 0);
    EXPECT_EQ(presenter->trayIcon().toolTip(), QStringLiteral("Sorvel"));

    harness.coordinator->toggle();
    // Recording starts asynchronously; before this wait ends the state need not be recording yet.
    test::awaitTask(harness.coordinator->waitForInFlightToggle());
    ASSERT_EQ(harness.coordinator->state(), RecordingState::recording());
    EXPECT_TRUE(presenter->look().recording);
    EXPECT_EQ(presenter->iconUpdateCount(), 2);
    EXPECT_GT(pixelsNear(shown(), Theme::accent().color().rgb()), 60);
    EXPECT_EQ(presenter->trayIcon().toolTip(), QStringLiteral("Sorvel \u2014 Recording 0:00"));

    presenter->setVaultError(true);
    // Repeating the same value must not set the icon again, so two calls raise the count only from
    // 2 to 3.
    presenter->setVaultError(true);
    EXPECT_EQ(presenter->iconUpdateCount(), 3);
    EXPECT_GT(pixelsNear(shown(), TrayIconPresenter::errorColour), 20);
    presenter->setVaultError(false);
    // Clearing the error is a change of look as well, and counts.
    EXPECT_EQ(presenter->iconUpdateCount(), 4);

    harness.coordinator->toggle();
    // Out of recording: transcribing, or done already when the stand-in pipeline was quick.
    EXPECT_NE(harness.coordinator->state(), RecordingState::recording());
    // Idle would mean that the recording had been dropped instead of passed on. The checks up to
    // here run without waiting, so REC has to vanish as soon as toggle returns.
    EXPECT_NE(harness.coordinator->state(), RecordingState::idle());
    EXPECT_FALSE(presenter->look().recording);
    EXPECT_EQ(presenter->iconUpdateCount(), 5);
    EXPECT_EQ(pixelsNear(shown(), Theme::accent().color().rgb()), 0);
    EXPECT_EQ(presenter->trayIcon().toolTip(), QStringLiteral("Sorvel"));
    // Lets the rest of the work finish, so that a late icon update would still be counted below.
    test::awaitTask(harness.coordinator->waitForInFlightToggle());
    // transcribing to done is no recording edge.
    EXPECT_EQ(presenter->iconUpdateCount(), 5);
}

} // namespace
} // namespace sorvel
