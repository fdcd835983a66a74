// Where the router's windows appear: the fitting rule, and the application's own Settings and
// main windows opened again and again on a 1280x800 screen managed by openbox, judged by where
// the X server has their frames. The cases save screenshots of the screen as opened.
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/SorvelApp.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/WindowPlacement.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelApp/WindowRouting.hpp"

#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/Screenshots.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QRect& rect, std::ostream* out) {
    *out << rect.width() << "x" << rect.height() << "+" << rect.x() << "+" << rect.y();
}
QT_END_NAMESPACE

namespace sorvel {
namespace {

TEST(WindowPlacementHeadless, AFrameIsMovedInsideTheAreaAsLittleAsPossible) {
    const QRect screen(0, 0, 1280, 800);
    const QRect belowAPanel(0, 24, 1280, 776);
    const struct {
        const char* what;
        QRect frame;
        QRect area;
        QRect expected;
    } cases[] = {
        {"inside stays", QRect(100, 90, 680, 650), screen, QRect(100, 90, 680, 650)},
        {"touching every edge stays", QRect(0, 0, 1280, 800), screen, QRect(0, 0, 1280, 800)},
        {"the bottom cut off", QRect(300, 199, 680, 650), screen, QRect(300, 150, 680, 650)},
        {"off to the right", QRect(900, 10, 960, 670), screen, QRect(320, 10, 960, 670)},
        {"off to the left and top", QRect(-40, -5, 960, 670), screen, QRect(0, 0, 960, 670)},
        {"under a top panel", QRect(2, 0, 960, 670), belowAPanel, QRect(2, 24, 960, 670)},
        {"taller than the area", QRect(50, 100, 680, 900), screen, QRect(50, 0, 680, 900)},
        {"wider than the area", QRect(50, 100, 1400, 600), screen, QRect(0, 100, 1400, 600)},
        {"no area known", QRect(50, 900, 680, 650), QRect(), QRect(50, 900, 680, 650)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowPlacement::fitted(c.frame, c.area), c.expected) << c.what;
}

// The window's frame as the X server has it: the client's place on the root window, widened by
// the frame the window manager announces around it.
QRect frameOnScreen(const QWidget& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr)
        return {};
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const char name[] = "_NET_FRAME_EXTENTS";
    auto* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, sizeof(name) - 1, name), nullptr);
    auto* place = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr);
    auto* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    xcb_get_property_reply_t* extents =
        atom == nullptr ? nullptr
                        : xcb_get_property_reply(connection,
                                                 xcb_get_property(connection, 0, id, atom->atom,
                                                                  XCB_ATOM_CARDINAL, 0, 4),
                                                 nullptr);
    QRect frame;
    if (place != nullptr && geometry != nullptr) {
        frame = QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
        if (extents != nullptr && xcb_get_property_value_length(extents) == 16) {
            const auto* sides = static_cast<const uint32_t*>(xcb_get_property_value(extents));
            frame.adjust(-static_cast<int>(sides[0]), -static_cast<int>(sides[2]),
                         static_cast<int>(sides[1]), static_cast<int>(sides[3]));
        }
    }
    std::free(atom);
    std::free(place);
    std::free(geometry);
    std::free(extents);
    return frame;
}

class SorvelAppWithWindowManager : public ::testing::Test {
protected:
    void SetUp() override {
        QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        ASSERT_EQ(screen->geometry(), QRect(0, 0, 1280, 800));
        available = screen->availableGeometry();
    }

    // Opens the window of the id the way the application does and waits until the window
    // manager has mapped it and the X server holds the frame where the application believes it.
    QWidget* openAndSettle(const QString& id, const std::function<void()>& open) {
        open();
        QWidget* window = app.windows().openWindow(id);
        if (window == nullptr)
            return nullptr;
        QPointer<QWidget> guard(window);
        const bool mapped = test::waitFor([&] {
            return guard && guard->windowHandle() != nullptr && guard->windowHandle()->isExposed();
        });
        if (!mapped || !guard)
            return nullptr;
        // Any move asked for is carried out by the window manager in its own time.
        const bool settled = test::waitFor([&] {
            return guard && frameOnScreen(*guard) == guard->frameGeometry() &&
                   guard->frameGeometry() != guard->geometry();
        });
        return settled && guard ? guard.data() : nullptr;
    }

    // Moves the window as another X client (a user's drag, the window manager) would, and waits
    // until it is there.
    void moveElsewhere(QWidget& window, QPoint to) {
        const test::CommandResult moved =
            test::runCommand("xdotool windowmove " + std::to_string(window.winId()) + " " +
                             std::to_string(to.x()) + " " + std::to_string(to.y()));
        ASSERT_EQ(moved.exitCode, 0);
        ASSERT_TRUE(test::waitFor([&] {
            const QRect frame = frameOnScreen(window);
            return std::abs(frame.y() - to.y()) <= 30 && frame == window.frameGeometry();
        })) << ::testing::PrintToString(frameOnScreen(window));
    }

    // Scrolls Home down to its recent notes.
    static void showRecentNotes(QWidget& main) {
        auto* scroll = main.findChild<QScrollArea*>(QStringLiteral("homeScroll"));
        auto* list = main.findChild<QWidget*>(QStringLiteral("homeRecentList"));
        ASSERT_TRUE(scroll != nullptr && list != nullptr);
        scroll->ensureWidgetVisible(list, 0, 0);
        for (int level = 0; level < 4; ++level)
            QCoreApplication::processEvents();
    }

    void closeAndWait(const QString& id) {
        QPointer<QWidget> window = app.windows().openWindow(id);
        app.windows().close(id);
        ASSERT_TRUE(test::waitFor([&] { return window.isNull(); }));
    }

    std::vector<std::string> log;
    std::shared_ptr<AppSettingsStore> settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    SorvelApp app{{
        .bundle = {.identifier = "com.sorvel.app", .version = "0.1.0"},
        .settings = settings,
        .keychain = std::make_shared<test::NoKeyStore>(),
        .isTrayAvailable = [] { return false; },
        .log = [this](const std::string& line) { log.push_back(line); },
    }};
    QRect available;
};

// Opened three times each, as "Open Sorvel", a second start and the Settings button do, beside
// another application's window or not, and raised again after being moved partly below the
// screen's edge (where a window manager's placement or a drag had left it): every frame lies
// inside the screen's available area. Home lists a meeting titled with 250 characters.
TEST_F(SorvelAppWithWindowManager, SettingsAndTheMainWindowOpenInsideTheScreen) {
    QString longTitle;
    while (longTitle.size() < 250)
        longTitle += QStringLiteral("Quarterly roadmap review with design and engineering ");
    longTitle = longTitle.left(250).trimmed();
    const auto now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    const std::shared_ptr<NoteHistoryStore>& history = app.environment().noteHistory();
    ASSERT_NE(history, nullptr);
    // Notes that are in the current vault, so that each row offers to open its note.
    const test::TemporaryDirectory vault("vault");
    settings->setVaultPath(vault.path().string());
    int age = 3;
    for (const QString& title :
         {QStringLiteral("Weekly sync"), longTitle, QStringLiteral("2026-03-05 Design review")}) {
        const std::filesystem::path note =
            vault.path() / (title + QStringLiteral(".md")).toStdString();
        test::writeTextFile(note, "# Note\n");
        history->record(QUrl::fromLocalFile(QString::fromStdString(note.string())),
                        NoteHistoryKind::meeting, now - 60 * age--);
    }

    const QString mainId = QString::fromLatin1(WindowRouter::mainId);
    const QString settingsId = QString::fromLatin1(WindowRouter::settingsId);
    const auto openMain = [&] { app.windows().open(mainId); };
    const auto openSettings = [&] {
        app.environment().routing().openSettings(SettingsTab::general);
    };
    // Where the windows were seen cut off.
    const QPoint mainCutOff(2, 175);
    const QPoint settingsCutOff(300, 199);
    // Another application's window, where the window manager finds room around it.
    const QRect others[] = {QRect(288, 47, 682, 701), QRect(0, 0, 300, 300), QRect()};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<QWidget> other;
        if (!others[round].isNull()) {
            other = std::make_unique<QWidget>();
            other->setObjectName(QStringLiteral("anotherApplicationsWindow"));
            other->setWindowTitle(QStringLiteral("Another application"));
            other->move(others[round].topLeft());
            other->resize(others[round].size());
            other->show();
            ASSERT_TRUE(test::waitFor([&] {
                return other->windowHandle() != nullptr && other->windowHandle()->isExposed();
            }));
        }

        QWidget* main = openAndSettle(mainId, openMain);
        ASSERT_NE(main, nullptr) << "the main window did not settle";
        EXPECT_TRUE(available.contains(frameOnScreen(*main)))
            << "main window " << ::testing::PrintToString(frameOnScreen(*main));
        if (round == 2) {
            test::saveScreenScreenshot(QStringLiteral("MainWindowAsOpened1280x800"));
            showRecentNotes(*main);
            test::saveScreenScreenshot(QStringLiteral("HomeLongTitle1280x800"));
        }

        QWidget* settingsWindow = openAndSettle(settingsId, openSettings);
        ASSERT_NE(settingsWindow, nullptr) << "the settings window did not settle";
        EXPECT_TRUE(available.contains(frameOnScreen(*settingsWindow)))
            << "settings window " << ::testing::PrintToString(frameOnScreen(*settingsWindow));
        if (round == 2)
            test::saveScreenScreenshot(QStringLiteral("SettingsAsOpened1280x800"));

        // Raised while inside, a window stays where it is; raised while cut off, it comes in.
        const QRect settingsFrame = frameOnScreen(*settingsWindow);
        ASSERT_EQ(openAndSettle(settingsId, openSettings), settingsWindow);
        EXPECT_EQ(frameOnScreen(*settingsWindow), settingsFrame);
        for (const auto& [id, cutOff, open] :
             {std::tuple{settingsId, settingsCutOff, std::function<void()>(openSettings)},
              std::tuple{mainId, mainCutOff, std::function<void()>(openMain)}}) {
            QWidget* window = app.windows().openWindow(id);
            ASSERT_NE(window, nullptr);
            moveElsewhere(*window, cutOff);
            ASSERT_GT(frameOnScreen(*window).bottom(), available.bottom());
            ASSERT_EQ(openAndSettle(id, open), window);
            EXPECT_TRUE(available.contains(frameOnScreen(*window)))
                << id.toStdString() << " raised at "
                << ::testing::PrintToString(frameOnScreen(*window));
        }

        closeAndWait(settingsId);
        closeAndWait(mainId);
    }
}

} // namespace
} // namespace sorvel
