// The shell on a desktop managed by openbox, as a user meets it: a recording shortcut that
// another X client held when Sorvel started, and windows the user minimized and then asks for
// again from the tray, a second start or the tray's "Open Settings…".
#include "SorvelApp/AppDelegate.hpp"
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/InstanceBusService.hpp"
#include "SorvelApp/Launch/LaunchSequence.hpp"
#include "SorvelApp/MainWindow/CapsuleLabel.hpp"
#include "SorvelApp/Platform/GlobalShortcutName.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/SingleInstanceGuard.hpp"
#include "SorvelApp/SorvelApp.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/LegalNoticeStore.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/TrayIconPresenter.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelApp/WindowRouting.hpp"

#include "AppSupport/BuiltPrograms.hpp"
#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/Screenshots.hpp"
#include "Support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sorvel {
namespace {

xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t rootWindow() {
    return xcb_setup_roots_iterator(xcb_get_setup(qtConnection())).data->root;
}

// The ICCCM state the window manager gives the window: 1 normal, 3 iconic, 0 none yet.
uint32_t wmState(const QWidget& window) {
    xcb_connection_t* connection = qtConnection();
    const char name[] = "WM_STATE";
    auto* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof(name) - 1, name), nullptr);
    if (atom == nullptr)
        return 0;
    auto* reply = xcb_get_property_reply(connection,
                                         xcb_get_property(connection, 0,
                                                          static_cast<xcb_window_t>(window.winId()),
                                                          atom->atom, atom->atom, 0, 2),
                                         nullptr);
    uint32_t state = 0;
    if (reply != nullptr && xcb_get_property_value_length(reply) >= 4)
        state = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    std::free(atom);
    return state;
}

constexpr uint32_t normalState = 1;
constexpr uint32_t iconicState = 3;

// Another X client holding Ctrl+Alt+R: a connection of its own to the server, grabbing the
// chord in every Caps Lock / Num Lock variant until it is closed.
class OtherClientGrab {
public:
    OtherClientGrab() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr)
            return;
        const int keycode = XKeysymToKeycode(display_, XK_r);
        const Window root = DefaultRootWindow(display_);
        for (unsigned variant :
             {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
            XGrabKey(display_, keycode, ControlMask | Mod1Mask | variant, root, False,
                     GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
    }
    ~OtherClientGrab() { release(); }
    OtherClientGrab(const OtherClientGrab&) = delete;
    OtherClientGrab& operator=(const OtherClientGrab&) = delete;

    bool holds() const { return display_ != nullptr; }
    // The client ends: the server drops its grabs and tells no one.
    void release() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
        display_ = nullptr;
    }

private:
    Display* display_;
};

// Counts presses of Ctrl+Alt+R that the server sends this process through a grab on the root
// window (a key typed into one of our windows has that window as its event window), and keeps
// them from the registry, so the meeting is not toggled.
class GrabbedChordCounter : public QAbstractNativeEventFilter {
public:
    GrabbedChordCounter() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~GrabbedChordCounter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_key_press_event_t*>(message);
        const uint8_t kind = event->response_type & 0x7f;
        if ((kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) || event->event != root_)
            return false;
        if (kind == XCB_KEY_PRESS)
            ++presses;
        return true;
    }

    int presses = 0;

private:
    xcb_window_t root_ = rootWindow();
};

std::shared_ptr<AppSettingsStore> setUpUser() {
    auto settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    settings->setHasCompletedOnboarding(true);
    return settings;
}

std::unique_ptr<SorvelApp> makeApp(std::shared_ptr<AppSettingsStore> settings,
                                   std::vector<std::string>& log) {
    return std::make_unique<SorvelApp>(SorvelApp::Dependencies{
        .bundle = {.identifier = "com.sorvel.app", .version = "0.1.0"},
        .settings = std::move(settings),
        .keychain = std::make_shared<test::NoKeyStore>(),
        .isTrayAvailable = [] { return false; },
        .log = [&log](const std::string& line) { log.push_back(line); },
    });
}

bool exposed(const QWidget* window) {
    return window != nullptr && window->windowHandle() != nullptr &&
           window->windowHandle()->isExposed();
}

// The polling tick the environment runs anyway, delivered now instead of in five seconds.
void tick(AppEnvironment& environment) {
    auto& timer =
        const_cast<QTimer&>(environment.vaultErrorPresenter()->reachability().pollTimer());
    QMetaObject::invokeMethod(&timer, "timeout");
}

// Sorvel starts while another application holds Ctrl+Alt+R: Settings says so in the shortcut's
// row and Home shows no chord. Once that application ends, the next polling tick takes the chord:
// it reaches Sorvel, Settings drops the line and Home shows the chord, both while open.
TEST(ShortcutHeldElsewhereWithWindowManager, TheChordIsTakenOnceTheOtherApplicationLetsGo) {
    OtherClientGrab other;
    ASSERT_TRUE(other.holds());
    std::vector<std::string> log;
    const std::unique_ptr<SorvelApp> app = makeApp(setUpUser(), log);
    const GlobalShortcutName recording = GlobalShortcutName::toggleRecording();
    ASSERT_TRUE(app->shortcuts().isRefused(recording));
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "[GlobalShortcutRegistry] Ctrl+Alt+R is already taken by another "
                         "application; the toggleRecording shortcut does nothing until that "
                         "application releases it."),
              1);

    ASSERT_TRUE(app->windows().open(QString::fromLatin1(WindowRouter::mainId)));
    QWidget* main = app->windows().openWindow(QString::fromLatin1(WindowRouter::mainId));
    auto* homeChord = main->findChild<CapsuleLabel*>(QStringLiteral("homeRecordShortcut"));
    ASSERT_NE(homeChord, nullptr);
    EXPECT_TRUE(homeChord->isHidden());

    app->environment().routing().openSettings(SettingsTab::general);
    QWidget* settings = app->windows().openWindow(QString::fromLatin1(WindowRouter::settingsId));
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(test::waitFor([&] { return exposed(settings); }));
    auto* recorder =
        settings->findChild<QWidget*>(QStringLiteral("shortcutRecorder_toggleRecording"));
    ASSERT_NE(recorder, nullptr);
    auto* heldElsewhere = recorder->findChild<QLabel*>(QStringLiteral("shortcutHeldElsewhere"));
    ASSERT_NE(heldElsewhere, nullptr);
    EXPECT_TRUE(heldElsewhere->isVisible());
    EXPECT_EQ(heldElsewhere->text(), QStringLiteral("This shortcut is already used by another "
                                                    "application."));
    // The chord stays the user's choice; only its use is taken.
    EXPECT_EQ(recorder->findChild<QKeySequenceEdit*>()->keySequence().toString(),
              QStringLiteral("Ctrl+Alt+R"));
    test::saveScreenshot(*settings, QStringLiteral("SettingsGeneralShortcutHeldElsewhere"));

    // Ticks while the other application still holds it change nothing and log nothing more.
    const std::size_t logged = log.size();
    tick(app->environment());
    EXPECT_TRUE(app->shortcuts().isRefused(recording));
    EXPECT_EQ(log.size(), logged);

    other.release();
    ASSERT_TRUE(test::waitFor([&] {
        tick(app->environment());
        return !app->shortcuts().isRefused(recording);
    }));
    EXPECT_FALSE(heldElsewhere->isVisible());
    EXPECT_TRUE(homeChord->isVisible());
    EXPECT_EQ(homeChord->text(), QStringLiteral("Ctrl+Alt+R"));

    GrabbedChordCounter counter;
    ASSERT_EQ(test::runCommand("xdotool key ctrl+alt+r").exitCode, 0);
    EXPECT_TRUE(test::waitFor([&] { return counter.presses == 1; }));
}

class MinimizedWindowsWithWindowManager : public ::testing::Test {
protected:
    void SetUp() override {
        app = makeApp(settings, log);
        app->environment().legalNoticeStore()->acknowledge();
        // The second start hands over to this process through the bus, as to a running copy.
        QDBusConnection bus = QDBusConnection::sessionBus();
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(service.exportOn(bus, id));
        ASSERT_EQ(
            SingleInstanceGuard::enforceOnLaunch({.bus = bus, .applicationId = id, .log = {}}),
            SingleInstanceGuard::Decision::launch);
        QObject::connect(&service, &InstanceBusService::openMainWindowRequested, app.get(),
                         &SorvelApp::openMainWindowForAnotherCopy);
        app->launchSequence().start();
        ASSERT_TRUE(test::waitFor([&] { return app->launchSequence().launchTaskFinished(); }));
        available = QGuiApplication::primaryScreen()->availableGeometry();
    }

    void triggerTrayAction(const QString& name) {
        app->tray().rebuildMenu();
        for (QAction* action : app->tray().menu().actions())
            if (action->objectName() == name) {
                action->trigger();
                return;
            }
        ADD_FAILURE() << "no tray action " << name.toStdString();
    }

    const QString id = QStringLiteral("com.sorvel.app");
    std::shared_ptr<AppSettingsStore> settings = setUpUser();
    std::vector<std::string> log;
    InstanceBusService service;
    std::unique_ptr<SorvelApp> app;
    QRect available;
};

// Each way of asking for a window brings it back from minimized: restored, in front, focused
// and inside the screen.
TEST_F(MinimizedWindowsWithWindowManager, EveryWayOfAskingForAWindowRestoresIt) {
    const QString mainId = QString::fromLatin1(WindowRouter::mainId);
    const QString settingsId = QString::fromLatin1(WindowRouter::settingsId);
    const struct {
        const char* way;
        QString window;
        std::function<void()> ask;
    } ways[] = {
        {"Open Sorvel in the tray menu", mainId,
         [&] { triggerTrayAction(QStringLiteral("trayOpenSorvel")); }},
        {"a double click on the tray icon", mainId,
         [&] { app->tray().handleActivation(QSystemTrayIcon::DoubleClick); }},
        {"a second start", mainId,
         [&] {
             QProcess copy;
             copy.start(test::builtAppExecutable(), {});
             ASSERT_TRUE(test::waitFor([&] { return copy.state() == QProcess::NotRunning; }));
             EXPECT_EQ(copy.exitCode(), 0);
         }},
        {"Open Settings in the tray menu", settingsId,
         [&] { triggerTrayAction(QStringLiteral("dockMenuOpenSettings")); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        app->windows().open(way.window);
        QPointer<QWidget> window = app->windows().openWindow(way.window);
        ASSERT_TRUE(
            test::waitFor([&] { return exposed(window) && wmState(*window) == normalState; }));

        ASSERT_EQ(
            test::runCommand("xdotool windowminimize " + std::to_string(window->winId())).exitCode,
            0);
        ASSERT_TRUE(test::waitFor(
            [&] { return window && wmState(*window) == iconicState && !exposed(window); }));

        way.ask();
        EXPECT_TRUE(test::waitFor([&] {
            return window && wmState(*window) == normalState && exposed(window) &&
                   window->isActiveWindow();
        })) << "state "
            << (window ? wmState(*window) : 0);
        ASSERT_TRUE(window);
        EXPECT_EQ(app->windows().openWindow(way.window), window.data()); // not built again
        EXPECT_FALSE(window->isMinimized());
        EXPECT_TRUE(available.contains(window->frameGeometry()));
    }
}

} // namespace
} // namespace sorvel
