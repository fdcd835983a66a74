// The main window over a real environment and a note history in a temporary folder, driven
// offscreen: its frame, the sidebar, Notes-pane routing, the inert Vocabulary entry, Settings,
// the version line, the shortcut labels, and screenshots of its sections.
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/MainWindow/CapsuleLabel.hpp"
#include "SorvelApp/MainWindow/DictationPaneView.hpp"
#include "SorvelApp/MainWindow/ElidedLabel.hpp"
#include "SorvelApp/MainWindow/HomePaneView.hpp"
#include "SorvelApp/MainWindow/MainWindowEnvironmentHost.hpp"
#include "SorvelApp/MainWindow/MainWindowRefreshSignal.hpp"
#include "SorvelApp/MainWindow/MainWindowView.hpp"
#include "SorvelApp/MainWindow/MainWindowViewModel.hpp"
#include "SorvelApp/MainWindow/VocabularyTeaserView.hpp"
#include "SorvelApp/Models/ModelCenterView.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/Platform/InertDesktopOpener.hpp"
#include "SorvelApp/Platform/SystemDesktopOpener.hpp"
#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/Theme.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/WindowRouting.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"

#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/Screenshots.hpp"
#include "AppSupport/StubPrograms.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <X11/X.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sorvel {
namespace {

using test::findByName;
using Section = MainWindowView::Section;

// Builds a MainWindowView on an AppEnvironment with settings kept in memory, drives it with
// clicks, routing requests and refresh signals, and reads back what it shows through widget object
// names. A test first arranges the members, then calls makeWindow, because request() hands the
// window pointers to them at that moment. Later changes reach the open window through the shared
// settings, signal.bump(), the environment's routing or the shortcut registry. The opener,
// updateChecks and notesBuilt record what the window asked for, and shoot() both checks and saves
// a picture. A few tests assemble their own Request to swap in another history store or a real
// pane.
class MainWindowViewTest : public ::testing::Test {
protected:
    // The application version belongs to the whole process, and the sidebar's version line shows
    // it, so it has to be in place before a test builds its window.
    void SetUp() override { QCoreApplication::setApplicationVersion(QStringLiteral("1.4.2")); }
    void TearDown() override {
        // The window goes first, while the objects it got raw pointers to in request() still exist
        // as members, and before the version it was built with is cleared.
        window.reset();
        // Clearing the version keeps this test's value from leaking into whatever runs next in the
        // same process.
        QCoreApplication::setApplicationVersion(QString());
    }

    // Gathers the members as they are now, mostly as raw pointers the window doesn't own. A test
    // that wants a model center or a real desktop must therefore set it before the window is
    // built. An unset modelCenter is passed as null, and an unset desktop falls back to the
    // recording opener.
    MainWindowView::Request request() {
        return {
            .environment = windowEnvironment.get(),
            .historyStore = &history,
            .refreshSignal = &signal,
            .onCheckForUpdates = [this] { ++updateChecks; },
            .shortcuts = shortcuts.get(),
            .opener = desktop ? desktop : opener,
            .modelCenter = modelCenter.get(),
            .dictationPreparation = nullptr,
            .retryDictationPreparation = {},
            .checklistCard = {},
            .notesPane =
                [this](QWidget* parent) {
                    // Counts how often the factory runs, not how often the pane is shown. The
                    // tests read it to prove that a window staying on Home builds no Notes pane
                    // and that one visit builds it once.
                    ++notesBuilt;
                    auto* pane = new QLabel(QStringLiteral("Notes pane"), parent);
                    pane->setObjectName(QStringLiteral("testNotesPane"));
                    return pane;
                },
            .dictationPane =
                [](QWidget* parent) {
                    auto* pane = new QLabel(QStringLiteral("Dictation pane"), parent);
                    pane->setObjectName(QStringLiteral("testDictationPane"));
                    return pane;
                },
            .isModelReady = [](WhisperModel) { return true; },
        };
    }

    // Replaces any earlier window with one made from the current members. With show false the
    // window exists but has had no show event, which is the state the routing test needs in order
    // to leave a request waiting. Otherwise one pass of the event loop settles layout and queued
    // work before the caller looks.
    MainWindowView& makeWindow(bool show = true) {
        window = std::make_unique<MainWindowView>(request());
        if (show) {
            window->show();
            QCoreApplication::processEvents();
        }
        return *window;
    }

    // Searches below the current window, so makeWindow must have run. The reference is good only
    // as long as that window, and a test that rebuilds the window has to look its widgets up
    // again.
    template <typename T = QWidget> T& find(const char* name) {
        return findByName<T>(*window, QString::fromLatin1(name));
    }

    // Saves the window as a PNG after checking that it has its default size and isn't blank.
    // Because of the size check, a test that resizes the window has to take its pictures first.
    void shoot(const QString& name) {
        QCoreApplication::processEvents();
        const QImage image = window->grab().toImage();
        // The grabbed image is measured in device pixels, so the expected size is scaled: at a
        // ratio of 2, a 960 × 640 window gives 1920 × 1280.
        EXPECT_EQ(image.size(), QSize(960, 640) * window->devicePixelRatioF())
            << name.toStdString();
        // Blank means one single colour. Every seventh pixel of every seventh row is compared with
        // the one at (5, 5), at most 138 × 92 samples at a ratio of 1, and the first that differs
        // ends both loops.
        const QColor corner = image.pixelColor(5, 5);
        bool varied = false;
        for (int y = 0; y < image.height() && !varied; y += 7)
            for (int x = 0; x < image.width() && !varied; x += 7)
                varied = image.pixelColor(x, y) != corner;
        EXPECT_TRUE(varied) << name.toStdString() << " is blank";
        const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
        // QImage::save doesn't create folders, so on a first run it would fail without this.
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + "/" + name + ".png"));
    }

    // A note file in `vault`, made the current vault; its URL, recorded in the history.
    QUrl noteInVault(const QString& name, NoteHistoryKind kind, double secondsAgo,
                     const std::filesystem::path& vault) {
        // Each call moves the current vault, so with several vaults the last call decides which
        // one the window starts with.
        settings->setVaultPath(vault.string());
        std::filesystem::create_directories(vault);
        test::writeTextFile(vault / name.toStdString(), "# " + name.toStdString() + "\n");
        const QUrl url =
            QUrl::fromLocalFile(QString::fromStdString((vault / name.toStdString()).string()));
        // The history is dated by subtracting from the present: 300 means five minutes ago, and a
        // larger number means an older note. The file's own modification time stays at the moment
        // of writing.
        history.record(url, kind,
                       static_cast<double>(QDateTime::currentSecsSinceEpoch()) - secondsAgo);
        return url;
    }

    // The members below are initialised in the order they stand, and several use an earlier one:
    // the environment and the registry need settings, the environment host needs the environment,
    // and the history needs the folder. Moving one above what it uses would read an object not yet
    // constructed.
    std::shared_ptr<AppSettingsStore> settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    // Shares the settings object with the tests, so a value set through settings is what the
    // environment sees. It gets no window controller, and its log lines are dropped.
    std::unique_ptr<AppEnvironment> environment =
        std::make_unique<AppEnvironment>(AppEnvironment::Dependencies{
            .settings = settings,
            .keychain = std::make_shared<test::NoKeyStore>(),
            .windows = nullptr,
            .log = [](const std::string&) {},
        });
    // Refers to the environment rather than owning it, so it must be declared after it and thereby
    // destroyed before it.
    std::unique_ptr<MainWindowEnvironmentHost> windowEnvironment =
        std::make_unique<MainWindowEnvironmentHost>(*environment);
    // Uses the same defaults as the settings, so the chords stored there and the dictation trigger
    // come from one store.
    std::unique_ptr<GlobalShortcutRegistry> shortcuts =
        std::make_unique<GlobalShortcutRegistry>(settings->defaults(), [](const std::string&) {});
    test::TemporaryDirectory folder{"window"};
    // Lives inside the temporary folder, apart from the vaults the tests make beside it. Its
    // contents outlast the object, which lets a test open a second store on the same path to act
    // out a restart.
    NoteHistoryStore history{folder.path() / "history"};
    MainWindowRefreshSignal signal;
    // Keeps the requests it receives, so a test can check the exact target of a click without
    // anything being started.
    std::shared_ptr<InertDesktopOpener> opener = std::make_shared<InertDesktopOpener>();
    // Set: the window's desktop instead of the inert opener.
    std::shared_ptr<DesktopOpener> desktop;
    // Null unless a test makes one. The tests that open the Models section fill it in before they
    // build the window.
    std::unique_ptr<ModelCenterViewModel> modelCenter;
    int updateChecks = 0;
    int notesBuilt = 0;
    // Declared last so that it is destroyed first even without TearDown: members go in reverse
    // order, and the window points into the ones above.
    std::unique_ptr<MainWindowView> window;
};

// Checks the window as it first appears, at full size and then squeezed to its minimum, and after
// that the fixed texts and symbols of the sidebar.
TEST_F(MainWindowViewTest, FrameSidebarAndDetail) {
    makeWindow();
    EXPECT_EQ(window->objectName(), QStringLiteral("main"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Sorvel"));
    EXPECT_EQ(window->size(), QSize(960, 640));
    EXPECT_EQ(find("mainSidebar").width(), 220);
    // The minimum follows the content: a 200-point sidebar beside a 420 × 420 detail.
    const QSize minimum = window->minimumSizeHint();
    // 200 for the sidebar and 420 for the detail add up to 620. The upper bound leaves fewer than
    // 20 pixels for whatever stands between them, so a minimum that grew for another reason is
    // caught.
    EXPECT_GE(minimum.width(), 620);
    EXPECT_LT(minimum.width(), 640);
    EXPECT_GE(minimum.height(), 420);
    // A size hint is only a claim. Resizing to it and letting the layout run shows that both parts
    // really keep their minimum there.
    window->resize(minimum);
    QCoreApplication::processEvents();
    EXPECT_GE(find("mainSidebar").width(), 200);
    EXPECT_GE(find("mainDetail").width(), 420);
    EXPECT_GE(find("mainDetail").height(), 420);

    // With no Notes request waiting, a new window starts on Home.
    EXPECT_EQ(window->section(), Section::home);
    EXPECT_NE(qobject_cast<HomePaneView*>(window->currentPane()), nullptr);
    const struct {
        const char* row;
        const char* title;
        const char* symbol;
    } rows[] = {{"sidebarHome", "Home", "house.fill"},
                {"sidebarNotes", "Notes", "note.text"},
                {"sidebarDictation", "Dictation", "mic.fill"},
                {"sidebarModels", "Models", "cpu"},
                {"sidebarSettings", "Settings", "gearshape"}};
    // A row's parts are named after the row, so "sidebarHome" leads to "sidebarHomeTitle" and
    // "sidebarHomeIcon". Renaming a row therefore means renaming its parts as well.
    for (const auto& r : rows) {
        QWidget& row = find(r.row);
        EXPECT_EQ(findByName<QLabel>(row, QString::fromLatin1(r.row) + "Title").text(),
                  QString::fromUtf8(r.title));
        EXPECT_EQ(findByName<QLabel>(row, QString::fromLatin1(r.row) + "Icon")
                      .property("symbolName")
                      .toString(),
                  QString::fromLatin1(r.symbol));
    }
    EXPECT_EQ(find<QLabel>("sidebarVocabularyTitle").text(), QStringLiteral("Vocabulary"));
    EXPECT_EQ(find<CapsuleLabel>("sidebarVocabularyBadge").text(), QStringLiteral("Soon"));
    EXPECT_EQ(find<QLabel>("sidebarVersion").text(), QStringLiteral("v1.4.2"));
    EXPECT_EQ(find<QPushButton>("sidebarCheckForUpdates").text(),
              QStringLiteral("Check for updates"));
    // The click must reach the callback given in the request, and exactly once.
    QTest::mouseClick(&find<QPushButton>("sidebarCheckForUpdates"), Qt::LeftButton);
    EXPECT_EQ(updateChecks, 1);
}

TEST_F(MainWindowViewTest, SectionRowsSelectTheirPaneAndOnlyTheSelectedRowIsHighlighted) {
    // Made before the window, since request() reads the pointer when it is called. Its answers are
    // fixed: no model is installed, nothing is busy, and activation does nothing. The memory is 16
    // × 2^30, that is 17,179,869,184.
    modelCenter = std::make_unique<ModelCenterViewModel>(ModelCenterViewModel::Dependencies{
        .meetingModel = [] { return WhisperModel::base; },
        .dictationModel = [] { return WhisperModel::turbo; },
        .isPipelineBusy = [] { return false; },
        .activate = [](WhisperModel, ModelUse) {},
        .prepare = ModelCenterViewModel::defaultPreparation,
        .isInstalled = [](WhisperModel) { return false; },
        .physicalMemory = 16ull << 30,
    });
    makeWindow();
    // The clicks run in this order on one window, with Home last, so that Home is also reached
    // from another section and not just as the starting state. A null pane name means the pane is
    // recognised by its type instead.
    const struct {
        const char* row;
        Section section;
        const char* pane;
    } cases[] = {{"sidebarNotes", Section::notes, "testNotesPane"},
                 {"sidebarDictation", Section::dictation, "testDictationPane"},
                 {"sidebarModels", Section::models, nullptr},
                 {"sidebarHome", Section::home, "homePane"}};
    // The highlight is recognised by the accent colour inside the title's style sheet. Taking the
    // text from Theme rather than writing the colour out keeps the test valid when the theme's
    // value changes.
    const QString accentText = Theme::styleSheetValue(Theme::accentText().resolved(false));
    for (const auto& c : cases) {
        QTest::mouseClick(&find<QPushButton>(c.row), Qt::LeftButton);
        EXPECT_EQ(window->section(), c.section) << c.row;
        QWidget* pane = window->currentPane();
        ASSERT_NE(pane, nullptr);
        if (c.pane != nullptr) {
            EXPECT_EQ(pane->objectName().toStdString(), c.pane);
        } else {
            EXPECT_NE(qobject_cast<ModelCenterView*>(pane), nullptr);
        }
        EXPECT_TRUE(pane->isVisible()) << c.row;
        // All five rows are looked at after each click, so a row that keeps its highlight is found
        // too. After "sidebarNotes", for example, Notes must be selected and the other four not.
        // Settings must stay unselected throughout.
        for (const char* row : {"sidebarHome", "sidebarNotes", "sidebarDictation", "sidebarModels",
                                "sidebarSettings"}) {
            const bool selected = std::string(row) == c.row;
            EXPECT_EQ(find(row).property("selected").toBool(), selected) << row;
            EXPECT_EQ(findByName<QLabel>(find(row), QString::fromLatin1(row) + "Title")
                          .styleSheet()
                          .contains(accentText),
                      selected)
                << row;
        }
    }
    // The Home pane's model row leads to Models as well; here through its callback.
    EXPECT_EQ(window->section(), Section::home);
}

// The decision is a static function, tested here without a window. Selecting Notes and consuming
// the route go together: a waiting route gives true for both, none gives false for both.
TEST(MainWindowViewRouting, TheAppearDecisionTakesAndConsumesAWaitingRoute) {
    EXPECT_EQ(
        MainWindowView::notesRouteOnAppearDecision(true),
        (MainWindowView::NotesRouteDecision{.selectsNotes = true, .consumedPendingRoute = true}));
    EXPECT_EQ(
        MainWindowView::notesRouteOnAppearDecision(false),
        (MainWindowView::NotesRouteDecision{.selectsNotes = false, .consumedPendingRoute = false}));
}

// The request reaches a window that is already on screen, so no show event can pick it up and the
// window has to follow the routing itself.
TEST_F(MainWindowViewTest, ANotesRequestWhileShownSwitchesToNotesAndClearsTheFlag) {
    makeWindow();
    environment->routing().requestNotesPane();
    // Waits instead of checking at once, because the switch may need the event loop. The assertion
    // stops the test here, since there would be no Notes pane to look up afterwards.
    ASSERT_TRUE(test::waitFor([&] { return window->section() == Section::notes; }));
    EXPECT_EQ(find<QLabel>("testNotesPane").text(), QStringLiteral("Notes pane"));
    // A flag left standing would send the next window that appears to Notes as well.
    EXPECT_FALSE(environment->routing().pendingNotesPaneRoute());
    EXPECT_EQ(notesBuilt, 1);
}

TEST_F(MainWindowViewTest, ARequestMadeBeforeTheWindowIsShownIsTakenOnceWhenItAppears) {
    // Two requests before any window exists must count as one: the flag is either set or not, and
    // the pane is built a single time below.
    environment->routing().requestNotesPane();
    environment->routing().requestNotesPane();
    makeWindow(false);
    QCoreApplication::processEvents(); // the hidden window lets the requests pass
    EXPECT_EQ(window->section(), Section::home);
    // A hidden window must leave the flag alone, or the request would be lost before anyone could
    // see its effect.
    EXPECT_TRUE(environment->routing().pendingNotesPaneRoute());

    window->show();
    // Checked straight after show() with no event pass between, so the route has to be taken while
    // the window appears, not in a later turn of the event loop.
    EXPECT_EQ(window->section(), Section::notes);
    EXPECT_FALSE(environment->routing().pendingNotesPaneRoute());
    EXPECT_EQ(notesBuilt, 1);

    // A window built later, without a new request, starts on Home.
    window.reset();
    // The count stays at 1 because this window never visits Notes, so its factory isn't called.
    makeWindow();
    EXPECT_EQ(window->section(), Section::home);
    EXPECT_EQ(notesBuilt, 1);
}

TEST_F(MainWindowViewTest, TheVocabularyEntryAndItsBadgeChangeNothing) {
    makeWindow();
    // The pane's address is kept so that the clicks can be shown to leave the very same widget in
    // place, not a rebuilt Home.
    QWidget* pane = window->currentPane();
    // The badge and the title are widgets of their own inside the entry, so each is clicked
    // separately: a click that lands on a child must be as inert as one on the entry.
    for (const char* name :
         {"sidebarVocabulary", "sidebarVocabularyBadge", "sidebarVocabularyTitle"}) {
        QTest::mouseClick(&find(name), Qt::LeftButton);
        EXPECT_EQ(window->section(), Section::home) << name;
        EXPECT_EQ(window->currentPane(), pane) << name;
    }
    EXPECT_FALSE(find("sidebarVocabulary").isEnabled());
    EXPECT_FALSE(find("sidebarVocabulary").property("selected").toBool());
}

TEST_F(MainWindowViewTest, SettingsAlwaysAsksForTheGeneralTab) {
    std::vector<SettingsTab> asked;
    environment->routing().setOpenSettingsHandler([&](SettingsTab tab) { asked.push_back(tab); });
    // An earlier request for another tab comes first, so the click can't pass by merely repeating
    // a default or the last tab asked for: the list must read vault, then general.
    environment->routing().openSettings(SettingsTab::vault);
    makeWindow();
    QTest::mouseClick(&find<QPushButton>("sidebarSettings"), Qt::LeftButton);
    EXPECT_EQ(asked, (std::vector<SettingsTab>{SettingsTab::vault, SettingsTab::general}));
    // Settings opens elsewhere, so the main window keeps its section and the row takes no
    // highlight.
    EXPECT_EQ(window->section(), Section::home);
    EXPECT_FALSE(find("sidebarSettings").property("selected").toBool());
}

TEST_F(MainWindowViewTest, TheVersionLineFallsBackToZero) {
    EXPECT_EQ(MainWindowView::versionLine(QStringLiteral("2.0.1")), QStringLiteral("v2.0.1"));
    EXPECT_EQ(MainWindowView::versionLine(QString()), QStringLiteral("v0.0.0"));
    // Undoes the version from SetUp before the window is built, so the label takes the same
    // fallback that the static function gave for an empty string.
    QCoreApplication::setApplicationVersion(QString());
    makeWindow();
    EXPECT_EQ(find<QLabel>("sidebarVersion").text(), QStringLiteral("v0.0.0"));
}

// Qt on the X server: the registry can grab, so the chords are advertised.
using MainWindowViewOnX11 = MainWindowViewTest;

// The alias gives these tests a suite name of their own on the same fixture, so they can be
// selected by name. They need a platform where the registry can grab keys, which the first
// assertion insists on.
TEST_F(MainWindowViewOnX11, ShortcutLabelsAreThoseOfWhenTheWindowWasBuilt) {
    ASSERT_TRUE(shortcuts->isAvailable());
    // Without a registry the label is the default chord, with true standing for recording and
    // false for dictation.
    EXPECT_EQ(MainWindowView::shortcutLabel(nullptr, true), QStringLiteral("Ctrl+Alt+R"));
    EXPECT_EQ(MainWindowView::shortcutLabel(nullptr, false), QStringLiteral("Ctrl+Alt+D"));
    // Clearing the dictation shortcut doesn't blank its label: it falls back to the default
    // Ctrl+Alt+D, and the hint on Home names that chord too.
    shortcuts->setShortcut(GlobalShortcutName::dictate(), std::nullopt);
    EXPECT_EQ(MainWindowView::shortcutLabel(shortcuts.get(), false), QStringLiteral("Ctrl+Alt+D"));
    shortcuts->setShortcut(GlobalShortcutName::toggleRecording(),
                           GlobalShortcut::fromPortableText(QStringLiteral("Ctrl+Shift+M")));
    makeWindow();
    EXPECT_EQ(window->model().recordShortcutLabel(), QStringLiteral("Ctrl+Shift+M"));
    EXPECT_EQ(find<CapsuleLabel>("homeRecordShortcut").text(), QStringLiteral("Ctrl+Shift+M"));
    EXPECT_FALSE(find<CapsuleLabel>("homeRecordShortcut").isHidden());
    EXPECT_EQ(find<CapsuleLabel>("homeDictateShortcut").text(), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(find<QLabel>("homeDictateHint").text(),
              QStringLiteral("Hold Ctrl+Alt+D anywhere to dictate at your cursor."));
    // Changed after the window was built, so the last check must still find Ctrl+Shift+M. Going to
    // Notes and back shows that reselecting Home doesn't read the recording chord anew either.
    shortcuts->setShortcut(GlobalShortcutName::toggleRecording(),
                           GlobalShortcut::fromPortableText(QStringLiteral("Ctrl+Alt+P")));
    QTest::mouseClick(&find<QPushButton>("sidebarNotes"), Qt::LeftButton);
    QTest::mouseClick(&find<QPushButton>("sidebarHome"), Qt::LeftButton);
    EXPECT_EQ(find<CapsuleLabel>("homeRecordShortcut").text(), QStringLiteral("Ctrl+Shift+M"));
}

// Another application holds Ctrl+Alt+R: the chord does nothing here, so Home offers none for
// recording, while the dictation chord, which this copy holds, is still shown.
TEST_F(MainWindowViewOnX11, AChordAnotherApplicationHoldsIsNotAdvertised) {
    test::TemporaryDirectory grab("grab");
    const std::filesystem::path ready = grab.path() / "ready";
    // The helper gets the key, the modifier mask and a path to report on. Control is 4 and Mod1
    // (Alt) is 8, so the mask is 12. The exec lets Python take the shell's place, so that the
    // process the test holds is the one with the grab.
    test::ChildProcess holder("exec /usr/bin/python3 '" SORVEL_SOURCE_DIR
                              "/Tests/SorvelApp/Platform/hold_key_grab.py' " +
                              std::to_string(XK_r) + " " + std::to_string(ControlMask | Mod1Mask) +
                              " '" + ready.string() + "'");
    // The grab must be in place before the registry tries its own, or the registry would win the
    // chord and the test would show nothing.
    ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(ready); }))
        << "the other application did not grab";
    // As the application does at start: both chords are grabbed for their handlers.
    shortcuts->onKeyDown(GlobalShortcutName::toggleRecording(), [] {});
    shortcuts->onKeyDown(GlobalShortcutName::dictate(), [] {});

    // Built after both grabs were attempted, because the recording label is settled when the
    // window is built: by now the registry knows that Ctrl+Alt+R was refused.
    makeWindow();
    // An empty label and a hidden badge belong together, so the card shows no empty capsule.
    EXPECT_EQ(window->model().recordShortcutLabel(), QString());
    EXPECT_TRUE(find<CapsuleLabel>("homeRecordShortcut").isHidden());
    EXPECT_EQ(find<CapsuleLabel>("homeDictateShortcut").text(), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(find<QLabel>("homeDictateHint").text(),
              QStringLiteral("Hold Ctrl+Alt+D anywhere to dictate at your cursor."));
}

// Another application holds the dictation chord while it is the trigger: the open Home says
// so instead of offering a key, and once the chord is let go and taken by the retry, the same
// window offers it again (as the record card does), without being reopened.
TEST_F(MainWindowViewOnX11, TheDictateCardFollowsTheChordBeingHeldAndLetGo) {
    test::TemporaryDirectory grab("grab");
    const std::filesystem::path ready = grab.path() / "ready";
    test::ChildProcess holder("exec /usr/bin/python3 '" SORVEL_SOURCE_DIR
                              "/Tests/SorvelApp/Platform/hold_key_grab.py' " +
                              std::to_string(XK_d) + " " + std::to_string(ControlMask | Mod1Mask) +
                              " '" + ready.string() + "'");
    ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(ready); }))
        << "the other application did not grab";
    shortcuts->onKeyDown(GlobalShortcutName::dictate(), [] {});
    // Makes sure the chord really was refused. Otherwise the badge below could be hidden for some
    // other reason.
    ASSERT_TRUE(shortcuts->isRefused(GlobalShortcutName::dictate()));

    makeWindow();
    // Both references are kept across the release of the chord, so the later checks prove that the
    // open window's own widgets changed, not that a new window was built.
    auto& badge = find<CapsuleLabel>("homeDictateShortcut");
    auto& hint = find<QLabel>("homeDictateHint");
    EXPECT_TRUE(badge.isHidden());
    EXPECT_EQ(hint.text(), QStringLiteral("Ctrl+Alt+D is used by another application, so it "
                                          "can't start dictation until that application lets "
                                          "it go."));
    shoot(QStringLiteral("MainWindowHomeDictateChordHeldElsewhere"));

    // The X server drops a client's grabs when its connection closes, so ending the helper frees
    // the chord.
    holder.stop();
    // The retry is repeated on each poll, as the server may not have finished closing the helper's
    // connection at the first attempt. Nothing else in this test calls it.
    ASSERT_TRUE(test::waitFor([&] {
        shortcuts->retryRefused();
        return !shortcuts->isRefused(GlobalShortcutName::dictate());
    }));
    // Checked without a refresh signal: the end of the refusal alone must bring the badge and the
    // hint back.
    EXPECT_FALSE(badge.isHidden());
    EXPECT_EQ(badge.text(), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(hint.text(), QStringLiteral("Hold Ctrl+Alt+D anywhere to dictate at your cursor."));
}

// Qt offscreen has no X11 connection, as a Wayland session has none: no shortcut can be
// grabbed. Home offers fn where it is the trigger, and otherwise says the shortcut starts
// nothing here; a trigger switched in Settings shows on the open window.
TEST_F(MainWindowViewTest, WithoutShortcutGrabsHomeOffersOnlyWhatWorks) {
    // If this platform could grab keys, every expectation below would be wrong, so the test stops
    // here at once.
    ASSERT_FALSE(shortcuts->isAvailable());
    // A registry that can't grab gives empty labels, unlike a missing registry, which gives the
    // default chords. A caller must not treat the two alike.
    EXPECT_EQ(MainWindowView::shortcutLabel(shortcuts.get(), true), QString());
    EXPECT_EQ(MainWindowView::shortcutLabel(shortcuts.get(), false), QString());
    makeWindow();
    EXPECT_EQ(window->model().recordShortcutLabel(), QString());
    EXPECT_TRUE(find<CapsuleLabel>("homeRecordShortcut").isHidden());
    // The shortcut mode stands both first and last, so the steps cover the switch to fn and the
    // way back, where the fn badge has to disappear again.
    const struct {
        DictationTriggerMode mode;
        QString badge; // empty: hidden
        QString hint;
    } rows[] = {
        {DictationTriggerMode::keyboardShortcut, "",
         "Keyboard shortcuts can't be used in this session, so Ctrl+Alt+D can't start "
         "dictation."},
        {DictationTriggerMode::fnKey, "fn", "Hold fn anywhere to dictate at your cursor."},
        {DictationTriggerMode::keyboardShortcut, "",
         "Keyboard shortcuts can't be used in this session, so Ctrl+Alt+D can't start "
         "dictation."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(rawValue(row.mode)));
        // The setting is the only thing changed, with no signal and no event pass, so the open
        // Home has to react to the change of settings directly.
        settings->setDictationTriggerMode(row.mode);
        EXPECT_EQ(find<CapsuleLabel>("homeDictateShortcut").isHidden(), row.badge.isEmpty());
        // When the badge is hidden its text doesn't matter and isn't compared; the hint must be
        // right in each mode.
        if (!row.badge.isEmpty()) {
            EXPECT_EQ(find<CapsuleLabel>("homeDictateShortcut").text(), row.badge);
        }
        EXPECT_EQ(find<QLabel>("homeDictateHint").text(), row.hint);
    }
}

TEST_F(MainWindowViewTest, HomeReadsTheEnvironmentAndOpensNotesThroughTheDesktop) {
    // Switched on but with an empty path: the chip must report the folder as off, since there is
    // nothing to watch.
    settings->setWatchFolderEnabled(true);
    settings->setWatchFolderPath(std::string());
    const QUrl kickoff =
        noteInVault(QStringLiteral("Kickoff.md"), NoteHistoryKind::meeting, 0, folder / "vault");
    makeWindow();
    // On with an empty path is off; with a path it is on at the next refresh.
    EXPECT_EQ(find<CapsuleLabel>("homeWatchChip").text(), QStringLiteral("Watch folder off"));
    EXPECT_EQ(find<CapsuleLabel>("homeModelChip").text(), QStringLiteral("Model installed"));
    settings->setWatchFolderPath(std::string("/home/u/Imports"));
    // Setting the path leaves the chip as it was; it turns on only after signal.bump(). This
    // differs from the dictation trigger, which Home follows at once.
    EXPECT_EQ(find<CapsuleLabel>("homeWatchChip").text(), QStringLiteral("Watch folder off"));
    signal.bump();
    EXPECT_EQ(find<CapsuleLabel>("homeWatchChip").text(), QStringLiteral("Watch folder on"));

    EXPECT_EQ(find<QPushButton>("homeRecordButton").text(), QStringLiteral("Start"));
    QTest::mouseClick(&findByName<QPushButton>(find("recentNoteRow0"), "recentNoteOpenButton"),
                      Qt::LeftButton);
    // Stops here if the click sent no request or several, because the next check reads the first
    // element.
    ASSERT_EQ(opener->requests().size(), 1);
    EXPECT_EQ(opener->requests()[0].target,
              QStringLiteral("obsidian://open?path=") + kickoff.toLocalFile());
}

// Home counts and offers in Obsidian only the notes in the current vault: a queued note shows
// as queued, and after a vault change the earlier vault's notes are neither counted nor offered.
TEST_F(MainWindowViewTest, HomeCountsAndOffersOnlyTheNotesInTheCurrentVault) {
    // Nothing probes the vault meanwhile: the queued note stays queued.
    environment->vaultErrorPresenter()->reachability().stopPolling();
    const std::filesystem::path vault = folder / "vault";
    const std::filesystem::path earlier = folder / "earlier-vault";
    // The note of the earlier vault has to be made first: noteInVault makes its folder the current
    // vault, and the two calls after it put `vault` back in force.
    noteInVault(QStringLiteral("Planning.md"), NoteHistoryKind::meeting, 400, earlier);
    noteInVault(QStringLiteral("Kickoff.md"), NoteHistoryKind::meeting, 300, vault);
    noteInVault(QStringLiteral("Memo.md"), NoteHistoryKind::voiceNote, 200, vault);
    const std::string queuedName = "2026-03-05-1407-a1b2-retro.md";
    // Only the queue holds this note; no file is written. The history below still records the path
    // it would have in the vault, which is how Home can list it and mark it as queued.
    environment->noteQueue()->enqueue("# Retro\n", queuedName);
    history.record(QUrl::fromLocalFile(QString::fromStdString((vault / queuedName).string())),
                   NoteHistoryKind::meeting,
                   static_cast<double>(QDateTime::currentSecsSinceEpoch() - 100));
    makeWindow();

    // What each row offers, by title: its button, or the label in its place.
    const auto offers = [&] {
        std::map<std::string, std::string> rows;
        for (int index = 0; index < 4; ++index) {
            QWidget& row =
                findByName<QWidget>(*window, QStringLiteral("recentNoteRow%1").arg(index));
            const std::string title =
                findByName<QLabel>(row, "recentNoteTitle").text().toStdString();
            // Uses findChild, which returns null for a missing child, because a row has either the
            // button or the label in its place.
            if (auto* open = row.findChild<QPushButton*>(QStringLiteral("recentNoteOpenButton")))
                rows[title] = open->text().toStdString();
            else if (auto* place = row.findChild<QLabel*>(QStringLiteral("recentNotePlaceLabel")))
                rows[title] = place->text().toStdString();
        }
        return rows;
    };
    // The counts follow the current vault plus the queue. At first Kickoff and the queued note are
    // 2 meetings and Memo is 1 voice note, 3 in all. With the earlier vault, Planning and the
    // queued note make 2 meetings, and no voice note is left.
    const struct {
        const char* vault;
        std::function<void()> choose;
        const char* weekLine;
        std::map<std::string, std::string> rows;
    } cases[] = {
        {"the current vault",
         [] {},
         // Nothing probed the vault since the start, when none was chosen, so it counts as
         // away: the notes made are told, with what that probe found.
         "This week: 2 meetings and 1 voice note became 3 notes. No vault is chosen yet.",
         {{"Planning", "Not in your vault"},
          {"Kickoff", "Open in Obsidian"},
          {"Memo", "Open in Obsidian"},
          {"2026-03-05-1407-a1b2-retro", "Queued"}}},
        {"the earlier vault chosen again",
         [&] {
             // The path changes first and the signal follows, so that the refresh already judges
             // every note against the new vault.
             settings->setVaultPath(earlier.string());
             signal.bump();
         },
         "This week: 2 meetings and 0 voice notes became 2 notes. No vault is chosen yet.",
         {{"Planning", "Open in Obsidian"},
          {"Kickoff", "Not in your vault"},
          {"Memo", "Not in your vault"},
          {"2026-03-05-1407-a1b2-retro", "Queued"}}},
    };
    // The cases share one window and build on each other: the first does nothing, and the second
    // changes the vault under the open Home.
    for (const auto& c : cases) {
        c.choose();
        EXPECT_EQ(find<QLabel>("homeWeekLine").text().toStdString(), c.weekLine) << c.vault;
        EXPECT_EQ(offers(), c.rows) << c.vault;
    }
    shoot(QStringLiteral("MainWindowHomeQueuedAndEarlierVault"));
}

// Meeting notes and memo notes their user renamed, filed and wrote into are found where they lie
// now: Home lists and counts them in the vault and opens each there; a window made after a
// restart finds them at once where they were last seen, and a note moved again before Home
// refreshes opens where it is now, never at its old, empty path.
TEST_F(MainWindowViewTest, HomeFindsEachNoteWhereverItsUserKeepsIt) {
    environment->vaultErrorPresenter()->reachability().stopPolling();
    const std::filesystem::path vault = folder / "vault";
    settings->setVaultPath(vault.string());
    // Both levels are made now, because renaming a file into a folder that doesn't exist fails.
    std::filesystem::create_directories(vault / "Projects" / "2026");
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    struct Note {
        // The name the note is first written under. The history is told of this one only, and the
        // row's title keeps following it after a rename.
        const char* name;
        NoteHistoryKind kind;
        NoteTemplate layout;
        // Where its user put it; none: deleted.
        std::optional<std::filesystem::path> now;
        // Set when text was added after the note was made, so that its contents no longer equal
        // what was rendered.
        bool writtenInto;
    };
    // Each note covers one way of keeping it: renamed in place, filed in a subfolder and edited,
    // renamed and edited, only filed, and deleted. Both layouts and both kinds occur among those
    // that can still be found.
    const std::vector<Note> notes = {
        {"Kickoff.md", NoteHistoryKind::meeting, NoteTemplate::varnistel, "Kickoff-with-Sam.md",
         false},
        {"Standup.md", NoteHistoryKind::meeting, NoteTemplate::generic, "Projects/2026/Standup.md",
         true},
        {"Printer.md", NoteHistoryKind::voiceNote, NoteTemplate::generic, "Printer-call.md", true},
        {"Groceries.md", NoteHistoryKind::voiceNote, NoteTemplate::varnistel,
         "Projects/Groceries.md", false},
        {"Retro.md", NoteHistoryKind::meeting, NoteTemplate::varnistel, std::nullopt, false},
    };
    int index = 0;
    for (const auto& note : notes) {
        // Counting from 1 sets the notes a minute apart and gives each its own suffix: Kickoff is
        // 540 seconds old and ends in a1b1, Retro is 300 seconds old and ends in a1b5.
        ++index;
        const std::string title = std::filesystem::path(note.name).stem().string();
        // The text comes from the app's own renderer instead of a bare heading, so each file
        // carries the date and ID suffix a real note would have. The same date goes into the
        // history below.
        const std::string text = NoteRenderer::render(
            {.noteTemplate = note.layout,
             .segments = {{"Me", 0.0, 2.0, "Words of " + title + "."}},
             .metadata = {.title = title,
                          .participantsLabel = "Participants",
                          .detectedLanguage = "en",
                          .whisperModel = "small",
                          .tags = {},
                          .durationSeconds = std::nullopt,
                          .sourceFilename = std::nullopt},
             .noteDate = now - 600 + index * 60,
             .noteIDSuffix = "a1b" + std::to_string(index),
             .kind =
                 note.kind == NoteHistoryKind::meeting ? NoteKind::meeting : NoteKind::voiceNote});
        test::writeTextFile(vault / note.name, text);
        // Recorded under the original path, before the file is moved or removed. The test never
        // tells the history about the new place; finding it is the app's task.
        history.record(QUrl::fromLocalFile(QString::fromStdString((vault / note.name).string())),
                       note.kind, now - 600 + index * 60);
        if (!note.now) {
            std::filesystem::remove(vault / note.name);
            continue;
        }
        std::filesystem::rename(vault / note.name, vault / *note.now);
        // Rewrites the moved file with the rendered text kept whole at the front and the user's
        // words after it.
        if (note.writtenInto)
            test::writeTextFile(vault / *note.now, text + "\n\nMy own words.\n");
    }
    // Polling was stopped above, so this single check is what tells the environment that the vault
    // is there. It must finish before the window is made, as the rows and the count depend on it.
    test::awaitTask(environment->vaultErrorPresenter()->reachability().recheck());
    ASSERT_TRUE(environment->vaultErrorPresenter()->reachability().state().isVaultConnected());

    // What each row offers, by title.
    const auto offers = [&] {
        std::map<std::string, std::string> rows;
        for (int row = 0; row < static_cast<int>(notes.size()); ++row) {
            QWidget& line =
                findByName<QWidget>(*window, QStringLiteral("recentNoteRow%1").arg(row));
            const std::string title =
                findByName<QLabel>(line, "recentNoteTitle").text().toStdString();
            if (auto* open = line.findChild<QPushButton*>(QStringLiteral("recentNoteOpenButton")))
                rows[title] = open->text().toStdString();
            else if (auto* place = line.findChild<QLabel*>(QStringLiteral("recentNotePlaceLabel")))
                rows[title] = place->text().toStdString();
        }
        return rows;
    };
    // Keyed by the original titles, so "Kickoff" is expected although its file is now
    // Kickoff-with-Sam.md. Only the deleted Retro has nothing to open.
    const std::map<std::string, std::string> found = {{"Kickoff", "Open in Obsidian"},
                                                      {"Standup", "Open in Obsidian"},
                                                      {"Printer", "Open in Obsidian"},
                                                      {"Groceries", "Open in Obsidian"},
                                                      {"Retro", "Not in your vault"}};
    makeWindow();
    // Polls because the moved notes needn't all be found by the time the window is up. The text
    // after it is put together only on failure and lists what each row offered at the end.
    ASSERT_TRUE(test::waitFor([&] { return offers() == found; })) << [&] {
        std::string rows;
        for (const auto& [title, offer] : offers())
            rows += title + ": " + offer + "; ";
        return rows;
    }();
    // Kickoff and Standup are the 2 meetings, Printer and Groceries the 2 voice notes. Retro is
    // still listed but no longer counted.
    EXPECT_EQ(find<QLabel>("homeWeekLine").text().toStdString(),
              "This week: 2 meetings and 2 voice notes became 4 notes in your vault");
    // Each opens where it lies now.
    const auto rowOf = [&](const std::string& title) -> QWidget& {
        for (int row = 0; row < static_cast<int>(notes.size()); ++row) {
            QWidget& line =
                findByName<QWidget>(*window, QStringLiteral("recentNoteRow%1").arg(row));
            if (findByName<QLabel>(line, "recentNoteTitle").text().toStdString() == title)
                return line;
        }
        ADD_FAILURE() << title << " is not listed";
        return *window;
    };
    // Waits for one request more than before the click, so that an earlier one can't be mistaken
    // for the answer, and then compares the newest with the note's present path. A failed
    // assertion leaves only this lambda, and the test goes on.
    const auto openAndExpect = [&](const std::string& title, const std::filesystem::path& at) {
        const auto before = opener->requests().size();
        QTest::mouseClick(&findByName<QPushButton>(rowOf(title), "recentNoteOpenButton"),
                          Qt::LeftButton);
        ASSERT_TRUE(test::waitFor([&] { return opener->requests().size() > before; })) << title;
        EXPECT_EQ(opener->requests().back().target,
                  QStringLiteral("obsidian://open?path=") + QString::fromStdString(at.string()))
            << title;
    };
    for (const auto& note : notes)
        if (note.now)
            openAndExpect(std::filesystem::path(note.name).stem().string(), vault / *note.now);

    // A new start: another store over the same folder, another window.
    window.reset();
    // Reads the folder the first store wrote to, so it knows just what was saved there, including
    // where each note was last found.
    NoteHistoryStore reopened{folder / "history"};
    MainWindowView::Request again = request();
    again.historyStore = &reopened;
    window = std::make_unique<MainWindowView>(again);
    window->show();
    // A single event pass and no waiting: the places have to come from the saved history. Waiting
    // here would let a fresh search hide that they weren't saved.
    QCoreApplication::processEvents();
    auto rows = offers();
    rows.erase("Retro"); // looked for again meanwhile
    auto expected = found;
    expected.erase("Retro");
    EXPECT_EQ(rows, expected) << "found where each was last seen, without a search";

    // Moved again since the list was made: opened where it is now.
    std::filesystem::rename(vault / "Kickoff-with-Sam.md", vault / "Projects" / "Kickoff.md");
    openAndExpect("Kickoff", vault / "Projects" / "Kickoff.md");
}

// A vault folder moved away on a disk that is there does not make its notes look gone: each row
// and the chip say the vault folder is missing (nothing tells of a drive that is away), and
// putting it back offers the notes again.
TEST_F(MainWindowViewTest, NotesOfAMissingVaultFolderSayTheFolderIsMissing) {
    environment->vaultErrorPresenter()->reachability().stopPolling();
    const std::filesystem::path vault = folder / "vault";
    noteInVault(QStringLiteral("Kickoff.md"), NoteHistoryKind::meeting, 300, vault);
    noteInVault(QStringLiteral("Memo.md"), NoteHistoryKind::voiceNote, 200, vault);
    // The folder is only renamed within the same temporary folder, so its disk stays present and
    // the message must speak of a missing folder.
    const std::filesystem::path drive = folder / "drive-shelf";
    // Lists the offers by position without titles, which is enough because both notes must read
    // the same at each step.
    const auto rows = [&] {
        std::vector<std::string> offered;
        for (int index = 0; index < 2; ++index) {
            QWidget& row =
                findByName<QWidget>(*window, QStringLiteral("recentNoteRow%1").arg(index));
            if (auto* open = row.findChild<QPushButton*>(QStringLiteral("recentNoteOpenButton")))
                offered.push_back(open->text().toStdString());
            else
                offered.push_back(
                    findByName<QLabel>(row, "recentNotePlaceLabel").text().toStdString());
        }
        return offered;
    };
    // The order matters: the second step undoes the first, and its texts show that the notes come
    // back without being recorded again.
    const struct {
        const char* step;
        std::function<void()> act;
        std::string chip;
        std::vector<std::string> rows;
    } steps[] = {
        {"moved away",
         [&] { std::filesystem::rename(vault, drive); },
         "Vault folder missing",
         {"Vault folder missing", "Vault folder missing"}},
        {"put back",
         [&] { std::filesystem::rename(drive, vault); },
         "Vault connected",
         {"Open in Obsidian", "Open in Obsidian"}},
    };
    makeWindow();
    for (const auto& step : steps) {
        step.act();
        // The check has to finish before the signal: it finds out whether the folder is there, and
        // the refresh then shows that result. With polling stopped, nothing else would run it.
        test::awaitTask(environment->vaultErrorPresenter()->reachability().recheck());
        signal.bump();
        EXPECT_EQ(find<CapsuleLabel>("homeVaultChip").text().toStdString(), step.chip) << step.step;
        EXPECT_EQ(rows(), step.rows) << step.step;
        // Only the step with the missing folder is pictured, as the other one shows an ordinary
        // Home.
        if (step.rows.front() != "Open in Obsidian")
            shoot(QStringLiteral("MainWindowHomeVaultFolderMissing"));
    }
}

TEST_F(MainWindowViewTest, Screenshots) {
    noteInVault(QStringLiteral("Weekly sync.md"), NoteHistoryKind::voiceNote, 300,
                folder / "vault");
    // 3 × 86,400 seconds is three days, so the list shows an older note beside one that is five
    // minutes old.
    noteInVault(QStringLiteral("2026-03-05 Design review.md"), NoteHistoryKind::meeting, 3 * 86400,
                folder / "vault");
    makeWindow();
    shoot(QStringLiteral("MainWindowHomeLight"));

    // Starts from the window's own palette and replaces just these roles. The Window colour 0x11,
    // 0x12, 0x14 is written #111214, the text looked for in the Home pane's style sheet below.
    QPalette dark = window->palette();
    dark.setColor(QPalette::Window, QColor(0x11, 0x12, 0x14));
    dark.setColor(QPalette::WindowText, QColor(0xF5, 0xF1, 0xE8));
    dark.setColor(QPalette::Base, QColor(0x18, 0x19, 0x1C));
    dark.setColor(QPalette::Text, QColor(0xF5, 0xF1, 0xE8));
    dark.setColor(QPalette::Button, QColor(0x18, 0x19, 0x1C));
    dark.setColor(QPalette::ButtonText, QColor(0xF5, 0xF1, 0xE8));
    window->setPalette(dark);
    // The panes follow the window's appearance.
    EXPECT_TRUE(find("homeContent").styleSheet().contains(QStringLiteral("#111214")));
    shoot(QStringLiteral("MainWindowHomeDark"));

    // Going back to the default palette must remove the dark colour again, which shows that the
    // pane follows in both directions. The vocabulary picture is then taken in the default
    // palette.
    window->setPalette(QPalette());
    EXPECT_FALSE(find("homeContent").styleSheet().contains(QStringLiteral("#111214")));
    // Selected in code because the sidebar entry is disabled and a click on it changes nothing.
    window->selectSection(Section::vocabulary);
    EXPECT_NE(qobject_cast<VocabularyTeaserView*>(window->currentPane()), nullptr);
    auto& text = find<QLabel>("vocabularyDescription");
    // At the full window width the text has reached its greatest width, so the height check below
    // measures the wrapped sentence at exactly that width.
    EXPECT_EQ(text.width(), VocabularyTeaserView::descriptionMaximumWidth);
    // Every line of the sentence fits: nothing is cut off.
    EXPECT_GE(text.height(), text.heightForWidth(text.width()));
    EXPECT_TRUE(text.text().endsWith(QStringLiteral("Coming in a future update.")));
    shoot(QStringLiteral("MainWindowVocabulary"));

    // In the narrowest window the description still wraps inside the pane, centred.
    window->resize(window->minimumSizeHint());
    QCoreApplication::processEvents();
    const QRect description = find("vocabularyDescription").geometry();
    QWidget* pane = window->currentPane();
    ASSERT_NE(pane, nullptr);
    const int paneWidth = pane->width();
    EXPECT_LE(description.width(), VocabularyTeaserView::descriptionMaximumWidth);
    EXPECT_GE(description.height(), text.heightForWidth(description.width()));
    // Two pixels of tolerance absorb the whole-number rounding of both the centre and the halved
    // width.
    EXPECT_NEAR(description.center().x(), paneWidth / 2, 2);
}

// A meeting titled with 250 characters, and one whose title has no space to break at: each is
// cut to its row with "…", Home stays as wide as its window, and every row's "Open in Obsidian"
// is in reach without scrolling sideways (there is no sideways scroll bar).
TEST_F(MainWindowViewTest, LongTitlesKeepHomeInsideTheWindowAndEveryOpenButtonInReach) {
    QString longTitle;
    // The phrase has 53 characters, so the loop stops after five copies at 265, and the cut below
    // brings that to 250. With ".md" the file name has 253, just within the 255 bytes that common
    // Linux file systems allow.
    while (longTitle.size() < 250)
        longTitle += QStringLiteral("Quarterly roadmap review with design and engineering ");
    longTitle = longTitle.left(250).trimmed();
    const QString unbroken = QString(120, QLatin1Char('x'));
    // Counts down so that each note is a minute younger than the one before: the ages are 240,
    // 180, 120 and 60 seconds, which fixes their order in time.
    int age = 4;
    for (const QString& title : {QStringLiteral("Weekly sync"), longTitle, unbroken,
                                 QStringLiteral("2026-03-05 Design review")})
        noteInVault(title + QStringLiteral(".md"), NoteHistoryKind::meeting, 60 * age--,
                    folder / "vault");
    makeWindow();
    ASSERT_EQ(window->width(), 960);
    // Each level of the pane lays itself out in turn.
    for (int level = 0; level < 4; ++level)
        QCoreApplication::processEvents();

    auto& scroll = find<QScrollArea>("homeScroll");
    QWidget* viewport = scroll.viewport();
    // Content wider than the viewport would push the right end of the rows out of sight, and there
    // is no bar to bring it back.
    EXPECT_LE(find("homeContent").width(), viewport->width());
    EXPECT_LE(viewport->mapTo(window.get(), QPoint(viewport->width(), 0)).x(), window->width());
    const QList<QPushButton*> buttons =
        find("homeRecentList").findChildren<QPushButton*>(QStringLiteral("recentNoteOpenButton"));
    // One button for each note. Without this check, a missing button would simply be skipped by
    // the loop.
    ASSERT_EQ(buttons.size(), 4);
    for (QPushButton* button : buttons) {
        // Down is where the user can scroll; sideways is not.
        scroll.ensureWidgetVisible(button, 0, 0);
        // ensureWidgetVisible may scroll sideways as well. Setting that back to 0 makes a button
        // beyond the right edge fail the check instead of being scrolled into view by the test.
        scroll.horizontalScrollBar()->setValue(0);
        // The button's place is converted to viewport coordinates, where lying inside the
        // viewport's rectangle means the user sees all of it.
        const QRect inViewport(button->mapTo(viewport, QPoint()), button->size());
        EXPECT_TRUE(viewport->rect().contains(inViewport))
            << inViewport.x() << "," << inViewport.y() << " " << inViewport.width() << "x"
            << inViewport.height() << " in a viewport of " << viewport->width() << "x"
            << viewport->height();
    }

    const QList<QLabel*> titles =
        find("homeRecentList").findChildren<QLabel*>(QStringLiteral("recentNoteTitle"));
    // Counts the titles that were expected to be cut. It must come to 2, or the comparison with
    // the long titles never matched and the check for "…" didn't run.
    int cut = 0;
    for (QLabel* title : titles) {
        auto* elided = qobject_cast<ElidedLabel*>(title);
        ASSERT_NE(elided, nullptr);
        // Readers get the whole title; the row shows what fits.
        EXPECT_EQ(elided->toolTip(), elided->text());
        if (elided->text() == longTitle || elided->text() == unbroken) {
            ++cut;
            EXPECT_TRUE(elided->shownText().endsWith(QStringLiteral("\u2026")));
        } else {
            // Short titles must be shown whole, so that the ellipsis appears only where room is
            // lacking.
            EXPECT_EQ(elided->shownText(), elided->text());
        }
    }
    EXPECT_EQ(cut, 2);
    // The loop over the buttons scrolled the list, so the picture is taken from the top again.
    scroll.verticalScrollBar()->setValue(0);
    shoot(QStringLiteral("MainWindowHomeLongTitle"));
}

// A desktop with neither Obsidian nor a file manager (this test's private bus and XDG folders,
// the real desktop opener): the row says what failed each time and keeps "Show in Folder" to
// try again; nothing is started that could not show the folder.
TEST_F(MainWindowViewTest, AFolderNothingCanShowIsToldInTheRow) {
    test::StubPrograms stubs;
    stubs.add("xdg-open");
    // getenv gives null when PATH isn't set, and adding a null pointer to a string is undefined,
    // hence the check on the next line.
    const char* path = std::getenv("PATH");
    test::ScopedPath onPath(stubs.folder().string() + ":" + (path != nullptr ? path : ""));
    // Set before the window is built, since request() picks the opener then. From here on the
    // inert opener is out of use.
    desktop = std::make_shared<SystemDesktopOpener>();
    noteInVault(QStringLiteral("Weekly sync.md"), NoteHistoryKind::meeting, 0, folder / "vault");
    makeWindow();
    QWidget& row = find("recentNoteRow0");
    // The same button serves both actions: it begins as the Obsidian button and becomes "Show in
    // Folder" after the first failure. The reference therefore stays in use for the second click.
    auto& open = findByName<QPushButton>(row, "recentNoteOpenButton");
    auto& subtitle = findByName<QLabel>(row, "recentNoteSubtitle");

    QTest::mouseClick(&open, Qt::LeftButton);
    ASSERT_TRUE(test::waitFor([&] { return open.text() == QStringLiteral("Show in Folder"); }));
    EXPECT_EQ(subtitle.text(), QStringLiteral("Obsidian didn't open - no application on this "
                                              "computer handles obsidian:// links."));

    QTest::mouseClick(&open, Qt::LeftButton);
    const QString folderFailure =
        QStringLiteral("The folder didn't open - no file manager on this computer could show it.");
    // Waits for the subtitle, because the button already reads "Show in Folder" and can't tell
    // when the second attempt has ended.
    ASSERT_TRUE(test::waitFor([&] { return subtitle.text() == folderFailure; }));
    EXPECT_EQ(open.text(), QStringLiteral("Show in Folder"));
    EXPECT_TRUE(open.isVisible());
    // Neither attempt may have started the stub: with no file manager to be had, the failure is
    // reported without trying xdg-open.
    EXPECT_TRUE(stubs.calls().empty());
    for (int level = 0; level < 4; ++level)
        QCoreApplication::processEvents();
    // The whole sentence has room in the row.
    EXPECT_GE(subtitle.height(), subtitle.heightForWidth(subtitle.width()));
    test::saveScreenshot(*window, QStringLiteral("MainWindowHomeShowInFolderFailed"));
}

TEST_F(MainWindowViewTest, TheRecordCardDrivesAndFollowsTheRealCoordinator) {
    // No vault is configured: the coordinator refuses the start with an error state.
    makeWindow();
    QTest::mouseClick(&find<QPushButton>("homeRecordButton"), Qt::LeftButton);
    // The click only begins the start, so the test waits for the coordinator to leave idle. Only
    // then is there a result to compare the card with.
    ASSERT_TRUE(test::waitFor([&] {
        return environment->recordingCoordinator().state().stateCase() !=
               RecordingState::Case::idle;
    }));
    const RecordingState state = environment->recordingCoordinator().state();
    // The card is compared with the coordinator's own message below, not with a sentence written
    // here, so the state must truly be an error first.
    ASSERT_EQ(state.stateCase(), RecordingState::Case::error) << state.message();
    EXPECT_TRUE(find("homeRecordError").isVisibleTo(window.get()));
    EXPECT_EQ(find<QLabel>("homeRecordError").text(), QString::fromStdString(state.message()));
    // After the refusal the button is back at "Start" and enabled, so the user can try again once
    // the cause is removed.
    EXPECT_EQ(find<QPushButton>("homeRecordButton").text(), QStringLiteral("Start"));
    EXPECT_TRUE(find<QPushButton>("homeRecordButton").isEnabled());
}

// The window hosting the real Models and Dictation panes.
TEST_F(MainWindowViewTest, ScreenshotsOfHostedPanes) {
    // Only the small model counts as installed, so the pictured list holds both installed and
    // missing models, and the one chosen for dictation, base, is among the missing.
    modelCenter = std::make_unique<ModelCenterViewModel>(ModelCenterViewModel::Dependencies{
        .meetingModel = [] { return WhisperModel::small; },
        .dictationModel = [] { return WhisperModel::base; },
        .isPipelineBusy = [] { return false; },
        .activate = [](WhisperModel, ModelUse) {},
        .prepare = ModelCenterViewModel::defaultPreparation,
        .isInstalled = [](WhisperModel model) { return model == WhisperModel::small; },
        .physicalMemory = 16ull << 30,
    });
    DictationHistoryStore dictations(folder.path() / "dictations");
    MainWindowView::Request hosted = request();
    // Replaces the fixture's plain label with the real Dictation pane, which shares the window's
    // refresh signal but reads an empty history of its own.
    hosted.dictationPane = [&](QWidget* parent) {
        return new DictationPaneView({.store = &dictations,
                                      .refreshSignal = &signal,
                                      .dictationEnabled = [] { return true; },
                                      .triggerBadgeLabel = [] { return QStringLiteral("Fn"); },
                                      .openDictationSettings = [] {},
                                      .clearFailure = [] {},
                                      .schedule = {}},
                                     parent);
    };
    // Built by hand, because makeWindow() would call request() afresh and lose the changed pane.
    window = std::make_unique<MainWindowView>(std::move(hosted));
    window->show();
    QTest::mouseClick(&find<QPushButton>("sidebarModels"), Qt::LeftButton);
    EXPECT_NE(qobject_cast<ModelCenterView*>(window->currentPane()), nullptr);
    shoot(QStringLiteral("MainWindowModels"));
    QTest::mouseClick(&find<QPushButton>("sidebarDictation"), Qt::LeftButton);
    EXPECT_NE(qobject_cast<DictationPaneView*>(window->currentPane()), nullptr);
    shoot(QStringLiteral("MainWindowDictation"));
}

} // namespace
} // namespace sorvel
