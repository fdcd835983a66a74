// Under Xvfb with trayer: a real click on the tray icon opens the panel beside it, and its
// start button starts a meeting (environment coordinator over a fake capture engine).
#include "SorvelApp/AppDelegate.hpp"
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/MenuBarContent.hpp"
#include "SorvelApp/Platform/APIKeyStoring.hpp"
#include "SorvelApp/Shell/RecordingCoordinatorTestSupport.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/BrandAssets.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/UpdaterController.hpp"
#include "SorvelApp/TrayIconPresenter.hpp"
#include "SorvelApp/WindowRouter.hpp"

#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>

#include <utility>

namespace sorvel {
namespace {

using test::findByName;
using test::waitFor;

// The suite name's last word asks the test desktop for trayer.
using TrayPanelWithTray = ::testing::Test;

TEST_F(TrayPanelWithTray, AClickOnTheIconOpensThePanelBesideItAndStartsAMeeting) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "trayer is not the tray host";

    test::TemporaryDirectory folder("traypanel");
    const SessionStore store(folder.path() / "recordings");
    auto settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    settings->setVaultPath((folder.path() / "vault").string());
    WindowRouter windows(nullptr);
    AppEnvironment environment({
        .settings = settings,
        .keychain = std::make_shared<test::NoKeyStore>(),
        .windows = &windows,
        .log = nullptr,
        .makeCaptureEngine =
            [store] {
                return std::shared_ptr<CaptureEngineDriving>(
                    std::make_shared<test::FakeCaptureEngine>(store, 1000.0));
            },
    });
    UpdaterController updater(QStringLiteral("1.0.0"));
    AppDelegate delegate;
    BrandAssets brand;
    std::unique_ptr<TrayIconPresenter> tray;
    tray = std::make_unique<TrayIconPresenter>(TrayIconPresenter::Dependencies{
        .delegate = delegate,
        .windows = windows,
        .brand = brand,
        .requestQuit = [] {},
        .isTrayAvailable = {},
        .log = nullptr,
        .coordinator = &environment.recordingCoordinator(),
    });
    windows.registerWindow(QString::fromLatin1(WindowRouter::panelId), [&] {
        return std::make_unique<MenuBarContent>(MenuBarContent::Dependencies{
            .environment = environment,
            .updater = updater,
            .anchorGeometry = [&] { return tray->trayIcon().geometry(); },
            .micDevices = [] { return std::vector<MicDevice>{}; },
            .openURL = [](const QUrl&, std::function<void(bool)>) {},
            .animated = false,
        });
    });
    tray->start();
    // trayer docks the icon at the right end of the top edge, but on its way there it may show
    // the icon at the screen's origin or in its 1-pixel window at the right end: click once the
    // icon lies wholly on the screen's right half and has kept its place for two looks in a row.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QRect icon;
    QRect previous;
    ASSERT_TRUE(waitFor([&] {
        previous = std::exchange(icon, tray->trayIcon().geometry());
        return icon.width() > 1 && icon.height() > 1 && screen.contains(icon) &&
               icon.left() > screen.center().x() && icon == previous;
    })) << "icon at "
        << icon.x() << "," << icon.y() << " size " << icon.width() << "x" << icon.height();

    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QString::number(icon.center().x()),
                                 QString::number(icon.center().y()), QStringLiteral("click"),
                                 QStringLiteral("1")}),
              0);
    QWidget* panel = nullptr;
    int built = 0;
    QObject::connect(&windows, &WindowRouter::windowCreated, [&] { ++built; });
    const bool opened = waitFor([&] {
        panel = windows.openWindow(QString::fromLatin1(WindowRouter::panelId));
        return panel != nullptr && panel->isVisible();
    });
    ASSERT_TRUE(opened) << "panels built: " << built << " icon " << icon.x() << "," << icon.y();
    // trayer sits on the top edge: the popup hangs under the icon and overlaps it sideways.
    ASSERT_TRUE(waitFor([&] { return panel->geometry().top() == icon.bottom() + 1; }))
        << "panel at " << panel->geometry().top() << ", icon bottom " << icon.bottom();
    EXPECT_LE(panel->geometry().left(), icon.right());
    EXPECT_GE(panel->geometry().right(), icon.left());

    auto& title = findByName<QLabel>(*panel, "primaryButtonTitle");
    EXPECT_EQ(title.text(), "Start recording");
    findByName<QPushButton>(*panel, "primaryButton").click();
    EXPECT_TRUE(waitFor([&] { return title.text() == "Stop recording"; }));
    EXPECT_EQ(environment.recordingCoordinator().state(), RecordingState::recording());
}

} // namespace
} // namespace sorvel
