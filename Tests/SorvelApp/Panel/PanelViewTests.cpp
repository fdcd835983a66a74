// The tray panel's views over a real panel model and recording coordinator (fake engine and
// processing), driven offscreen: layout per state, menus, pending row, after-recording area,
// footer, quit confirmations, the sheet, the level meter and screenshots.
#include "SorvelApp/Panel/LastNoteButton.hpp"
#include "SorvelApp/Panel/LevelMeterView.hpp"
#include "SorvelApp/Panel/PanelView.hpp"
#include "SorvelApp/Panel/PanelViewModel.hpp"
#include "SorvelApp/Panel/PulsingDot.hpp"
#include "SorvelApp/Panel/RetrySheetView.hpp"
#include "SorvelApp/Platform/SystemDesktopOpener.hpp"
#include "SorvelApp/Shell/RecordingCoordinatorTestSupport.hpp"
#include "SorvelApp/Support/SoundServerDeviceMonitor.hpp"
#include "SorvelCore/CaptureEngine/MicrophoneCapture.hpp"
#include "Support/PulseAudioTestServer.hpp"

#include "AppSupport/FreshHeight.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/Screenshots.hpp"
#include "AppSupport/StubPrograms.hpp"
#include "AppSupport/ThreadLatch.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/NoteHistoryWhereabouts.hpp"
#include "SorvelCore/CaptureEngine/CaptureStartFailure.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <set>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace sorvel {
namespace {

using test::CoordinatorHarness;
using test::findByName;
using test::TaskGate;
using test::waitFor;

QStringList actionTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions())
        if (!action->isSeparator())
            texts << action->text();
    return texts;
}

QString text(const QWidget& root, const char* name) {
    return findByName<QLabel>(root, QString::fromLatin1(name)).text();
}

bool shown(const QWidget& root, const char* name) {
    return findByName<QWidget>(root, QString::fromLatin1(name)).isVisible();
}

// The buttons on show with the title.
QList<QPushButton*> buttonsOnShow(const QWidget& root, const QString& title) {
    QList<QPushButton*> found;
    for (QPushButton* button : root.findChildren<QPushButton*>())
        if (button->isVisible() && button->text() == title)
            found << button;
    return found;
}

// A panel model and view over a harness coordinator; the view is shown offscreen.
struct ViewHarness {
    ViewHarness() { settings->setVaultPath(coordinator.folder.path().string()); }

    PanelView& view() {
        if (!model) {
            model = std::make_unique<PanelViewModel>(PanelViewModel::Collaborators{
                .coordinator = coordinator.coordinator.get(),
                .settings = settings,
                .revealInFinderHandler =
                    [this](const std::filesystem::path& note) { revealed.push_back(note); },
                .openSettings = [this](SettingsTab tab) { openedTabs.push_back(tab); },
                .openURLHandler = [](const QUrl&) {},
                .availableAppsProvider = [this] { return listApps(); },
                .permissionRequester = [] { return noPermissionPrompt(); },
                .apiKeyProvider = [this] { return key; },
                .retry = [this](std::filesystem::path, SummaryFormat format,
                                std::optional<std::string> instructions,
                                std::string) { return runRetry(format, std::move(instructions)); },
                .canSummarize = [](const std::filesystem::path&) { return true; },
                .pendingScan = [this] { return pending; },
                .notesBlockedProvider = [this] { return notesBlocked; },
                .notesRetrySaveAction = [this] { return retrySave(); },
                .notesCopyAction = [this] { ++copies; },
                .notesConfirmLossAction = [this] { ++losses; },
                .requestNotesPaneAction = {},
                .newestNote = newestNote,
                .isQueued =
                    [this](const std::string& filename) { return queuedNames.contains(filename); },
                .noteInVault = noteInVault,
                .lookUpNote = lookUpNote,
            });
            panel = std::make_unique<PanelView>(PanelView::Inputs{
                .vm = *model,
                .onOpenSettings = [] {},
                .watchFolderStatusLine = [this] { return watchLine; },
                .onCheckForUpdates = [] {},
                .requestQuit = [this] { ++quitRequests; },
                .hotkeyText = [this] { return hotkey; },
                .micDevices = listDevices ? listDevices
                                          : [queries = deviceQueries] {
                        // Read before holding: the test may change both meanwhile.
                        std::vector<MicDevice> answer = queries->devices;
                        std::shared_ptr<test::ThreadLatch> latch = queries->latch;
                        if (latch)
                            latch->hold();
                        return answer;
                    },
                .micDeviceChanges = deviceChanges,
                .openURL =
                    [this](const QUrl& url, std::function<void(bool)> done) {
                        openedLinks.push_back(url);
                        linkAnswers.push_back(std::move(done));
                    },
                .revealNote =
                    [this](const std::filesystem::path& note, std::function<void(bool)> done) {
                        revealed.push_back(note);
                        if (revealOpener)
                            revealOpener->revealFileAndReport(QString::fromStdString(note.string()),
                                                              std::move(done));
                        else if (done)
                            done(true);
                    },
                .panelMark = {},
                .animated = false,
            });
            panel->show();
        }
        return *panel;
    }
    PanelViewModel& vm() {
        view();
        return *model;
    }

    static QCoro::Task<bool> noPermissionPrompt() { co_return true; }
    QCoro::Task<std::vector<PanelViewModel::AvailableApplication>> listApps() { co_return apps; }
    QCoro::Task<RetryUIResult> runRetry(SummaryFormat format,
                                        std::optional<std::string> instructions) {
        retryFormats.push_back(format);
        retryInstructions.push_back(instructions);
        if (retryGate)
            co_await retryGate->pass();
        co_return retryResult;
    }
    QCoro::Task<bool> retrySave() {
        ++saveRetries;
        co_return true;
    }

    void startRecording() {
        coordinator.coordinator->toggle();
        ASSERT_TRUE(waitFor(
            [&] { return coordinator.coordinator->state() == RecordingState::recording(); }));
    }
    void stopRecording() {
        coordinator.coordinator->toggle();
        test::awaitTask(coordinator.coordinator->waitForInFlightToggle());
    }

    CoordinatorHarness coordinator;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<AppSettingsStore> settings = std::make_shared<AppSettingsStore>(defaults);
    std::optional<std::string> key = "sk-ant-test";
    std::vector<std::filesystem::path> pending;
    std::vector<PanelViewModel::AvailableApplication> apps;
    // Held by the device queries too: a query the panel started last may still run on a pooled
    // thread after the case has ended.
    struct DeviceQueries {
        std::vector<MicDevice> devices;
        // Set: each device query waits for it (on the thread that asks).
        std::shared_ptr<test::ThreadLatch> latch;
    };
    std::shared_ptr<DeviceQueries> deviceQueries = std::make_shared<DeviceQueries>();
    std::vector<MicDevice>& devices = deviceQueries->devices;
    // Set before the view is made: the devices are asked of it instead, and the panel follows
    // the changes it is told of.
    std::function<std::vector<MicDevice>()> listDevices;
    std::shared_ptr<InputDeviceChangeSource> deviceChanges;
    std::shared_ptr<test::ThreadLatch>& deviceQueryLatch = deviceQueries->latch;
    std::optional<QString> watchLine;
    std::optional<QString> hotkey;
    RetryUIResult retryResult = RetryUIResult::success();
    std::shared_ptr<TaskGate> retryGate;
    std::vector<SummaryFormat> retryFormats;
    std::vector<std::optional<std::string>> retryInstructions;
    std::vector<std::filesystem::path> revealed;
    // Set: "Show in Folder" goes to this opener and hears its answer; else it counts as shown.
    std::shared_ptr<DesktopOpener> revealOpener;
    std::vector<QUrl> openedLinks;
    // The answers still owed for those links, in the same order.
    std::vector<std::function<void(bool)>> linkAnswers;
    std::vector<SettingsTab> openedTabs;
    bool notesBlocked = false;
    // The offline queue's note names, and whether the vault's drive is away.
    std::set<std::string> queuedNames;
    bool vaultAway = false;
    // The footer's newest note, whether a note is in the vault (empty: its file is there), and
    // where a note is now (empty: where it was written).
    std::function<std::optional<std::filesystem::path>()> newestNote;
    std::function<bool(const std::filesystem::path&)> noteInVault =
        [this](const std::filesystem::path&) { return !vaultAway; };
    std::function<PanelViewModel::NoteLookup(const std::filesystem::path&)> lookUpNote;
    int quitRequests = 0;
    int copies = 0;
    int losses = 0;
    int saveRetries = 0;
    std::unique_ptr<PanelViewModel> model;
    std::unique_ptr<PanelView> panel;
};

TEST(PanelView, IdleAndRecordingLayout) {
    ViewHarness harness;
    PanelView& view = harness.view();
    EXPECT_EQ(text(view, "primaryButtonTitle"), "Start recording");
    EXPECT_EQ(findByName<QLabel>(view, "primaryButtonSymbol").property("symbol"), "circleFill");
    EXPECT_EQ(text(view, "hotkeyChip"), "Ctrl+Alt+R");
    EXPECT_FALSE(shown(view, "titleField"));
    EXPECT_FALSE(shown(view, "formatField"));
    EXPECT_FALSE(shown(view, "recordingNotice"));
    EXPECT_EQ(findByName<PulsingDot>(view, "statusDot").colour(), QColor(48, 209, 88));

    findByName<QPushButton>(view, "primaryButton").click();
    ASSERT_TRUE(waitFor([&] { return text(view, "primaryButtonTitle") == "Stop recording"; }));
    EXPECT_EQ(findByName<QLabel>(view, "primaryButtonSymbol").property("symbol"), "squareFill");
    EXPECT_TRUE(findByName<PulsingDot>(view, "statusDot").isPulsing());
    const auto& title = findByName<QWidget>(view, "titleField");
    const auto& format = findByName<QWidget>(view, "formatField");
    const auto& notice = findByName<QLabel>(view, "recordingNotice");
    ASSERT_TRUE(title.isVisible() && format.isVisible() && notice.isVisible());
    EXPECT_LT(title.y(), format.y());
    EXPECT_LT(format.y(), notice.y());
    EXPECT_EQ(notice.text(), "Everything you hear is being recorded");
    EXPECT_EQ(findByName<QLineEdit>(view, "titleField").placeholderText(), "Meeting title");

    QMenu& formats = findByName<QMenu>(view, "formatMenu");
    EXPECT_EQ(actionTexts(formats), (QStringList{"Meeting", "Stand-up", "1:1", "Sales call"}));
    formats.actions().at(2)->trigger();
    EXPECT_EQ(harness.vm().summaryFormatDraft(), SummaryFormat::oneOnOne);
    EXPECT_EQ(text(view, "formatMenuButtonLabel"), "Format: 1:1");
    harness.vm().setSummaryFormatDraft(SummaryFormat::voiceNote);
    EXPECT_EQ(text(view, "formatMenuButtonLabel"), "Format: Voice note");

    // The stop: the dot stops pulsing and is fully opaque at once.
    harness.stopRecording();
    EXPECT_FALSE(findByName<PulsingDot>(view, "statusDot").isPulsing());
    EXPECT_EQ(findByName<PulsingDot>(view, "statusDot").dotOpacity(), 1.0);
}

TEST(PanelView, ALostMicrophoneChangesTheRecordingNoticeUntilTheNextRecording) {
    ViewHarness harness;
    PanelView& view = harness.view();
    harness.startRecording();
    const auto& notice = findByName<QLabel>(view, "recordingNotice");
    EXPECT_EQ(notice.text(), "Everything you hear is being recorded");
    harness.coordinator.engine().reportMicrophoneLost();
    ASSERT_TRUE(
        waitFor([&] { return notice.text() == "Microphone lost - recording system audio only"; }));
    EXPECT_TRUE(notice.isVisible());
    harness.stopRecording();
    harness.startRecording();
    EXPECT_EQ(notice.text(), "Everything you hear is being recorded");
}

TEST(PanelView, HotkeyChipShowsTheRegistryText) {
    ViewHarness harness;
    harness.hotkey = QStringLiteral("Ctrl+Shift+M");
    EXPECT_EQ(text(harness.view(), "hotkeyChip"), "Ctrl+Shift+M");
}

// The microphone menu and its line follow the sound server while the panel stays open: the
// chosen microphone unplugged is no longer offered and reads "Microphone not connected";
// plugged back in, it is named again. Nothing reopens the panel meanwhile.
TEST(PanelView, TheMicrophonePickerFollowsItsDeviceWhileThePanelIsOpen) {
    test::PulseAudioTestServer server;
    server.addPipeSource("usb_mic", "USB Microphone", 48000, 1);
    server.waitForSource("usb_mic");
    ViewHarness harness;
    harness.listDevices = [] {
        std::vector<MicDevice> devices;
        for (const InputDevice& device : MicrophoneCapture::availableInputDevices())
            devices.push_back({.uid = device.uid, .name = device.name});
        return devices;
    };
    harness.deviceChanges = std::make_shared<SoundServerDeviceMonitor>();
    harness.settings->setMicDeviceUID("usb_mic");
    PanelView& view = harness.view();
    view.refreshOnAppearance();
    QMenu& mics = findByName<QMenu>(view, "micMenu");
    const auto reads = [&](const char* line, bool offered) {
        return waitFor([&] {
            return text(view, "micMenuButtonLabel") == QString::fromUtf8(line) &&
                   actionTexts(mics).contains(QStringLiteral("USB Microphone")) == offered;
        });
    };
    ASSERT_TRUE(reads("USB Microphone", true)) << actionTexts(mics).join(", ").toStdString();

    for (const std::uint32_t module : server.moduleIndices("module-pipe-source"))
        server.unloadModule(module);
    EXPECT_TRUE(reads("Microphone not connected", false))
        << text(view, "micMenuButtonLabel").toStdString() << ": "
        << actionTexts(mics).join(", ").toStdString();

    server.addPipeSource("usb_mic", "USB Microphone", 48000, 1);
    EXPECT_TRUE(reads("USB Microphone", true))
        << text(view, "micMenuButtonLabel").toStdString() << ": "
        << actionTexts(mics).join(", ").toStdString();
    EXPECT_EQ(harness.vm().micDeviceUID(), "usb_mic") << "the choice outlives the unplugging";
}

TEST(PanelView, MicrophoneMenuAndSystemAudioScope) {
    ViewHarness harness;
    PanelView& view = harness.view();
    EXPECT_EQ(actionTexts(findByName<QMenu>(view, "micMenu")), QStringList{"System Default"});
    EXPECT_EQ(text(view, "micMenuButtonLabel"), "System Default");

    harness.devices = {{"usb-1", "USB Mic"}, {"usb-2", "Desk Mic"}};
    view.refreshOnAppearance();
    QMenu& mics = findByName<QMenu>(view, "micMenu");
    ASSERT_TRUE(waitFor([&] {
        return actionTexts(mics) == QStringList{"System Default", "USB Mic", "Desk Mic"};
    })) << actionTexts(mics).join(", ").toStdString();
    mics.actions().at(2)->trigger();
    EXPECT_EQ(harness.vm().micDeviceUID(), "usb-2");
    EXPECT_EQ(text(view, "micMenuButtonLabel"), "Desk Mic");
    mics.actions().at(0)->trigger();
    EXPECT_EQ(harness.vm().micDeviceUID(), std::nullopt);

    struct Row {
        CaptureScope scope;
        const char* title;
        const char* caption;
    };
    for (const Row& row : {
             Row{CaptureScope::allSystemAudio(), "System audio: everything",
                 "Records all system sounds"},
             Row{CaptureScope::includingApps({"a"}), "System audio: specific apps",
                 "1 app(s) selected"},
             Row{CaptureScope::includingApps({"a", "b", "c"}), "System audio: specific apps",
                 "3 app(s) selected"},
         }) {
        harness.vm().setCaptureScope(row.scope);
        EXPECT_EQ(text(view, "scopeMenuButtonLabel"), QString::fromUtf8(row.title));
        EXPECT_EQ(text(view, "scopeCaption"), QString::fromUtf8(row.caption));
    }
    // The settings store keeps no empty app list, so that case is read from the texts alone.
    EXPECT_EQ(PanelView::scopeTitle(CaptureScope::includingApps({})),
              "System audio: specific apps");
    EXPECT_EQ(PanelView::scopeCaption(CaptureScope::includingApps({})),
              QString::fromUtf8("Choose apps to include…"));

    // The checklist: one app checked; unchecking it returns to everything.
    harness.apps = {{"org.one", "One"}, {"org.two", "Two"}};
    harness.vm().setCaptureScope(CaptureScope::includingApps({"org.two"}));
    findByName<QMenu>(view, "scopeMenu").actions().at(1)->trigger();
    const auto& checklist = findByName<QWidget>(view, "appChecklist");
    ASSERT_TRUE(waitFor([&] { return checklist.findChildren<QCheckBox*>().size() == 2; }));
    EXPECT_TRUE(checklist.isVisible());
    EXPECT_FALSE(findByName<QCheckBox>(checklist, "appToggle:org.one").isChecked());
    auto& two = findByName<QCheckBox>(checklist, "appToggle:org.two");
    EXPECT_TRUE(two.isChecked());
    two.click();
    EXPECT_EQ(harness.vm().captureScope(), CaptureScope::allSystemAudio());
    EXPECT_EQ(text(view, "scopeMenuButtonLabel"), "System audio: everything");
    EXPECT_EQ(text(view, "scopeCaption"), "Records all system sounds");
}

// The query blocks: it must not hold the GUI thread, which keeps delivering events meanwhile;
// the menu fills in when the answer arrives.
TEST(PanelView, TheDeviceQueryRunsOffTheGUIThreadAndFillsTheMenuWhenItAnswers) {
    ViewHarness harness;
    harness.devices = {{"usb-1", "USB Mic"}};
    harness.deviceQueryLatch = std::make_shared<test::ThreadLatch>();
    harness.settings->setMicDeviceUID("usb-1");
    bool queuedCallRan = false;
    const std::shared_ptr<test::ThreadLatch> latch = harness.deviceQueryLatch;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&queuedCallRan, latch] {
            queuedCallRan = !latch->passed();
            latch->open();
        },
        Qt::QueuedConnection);
    PanelView& view = harness.view(); // shown: the query starts
    ASSERT_TRUE(waitFor([&] { return latch->passed(); }));
    EXPECT_TRUE(queuedCallRan) << "the GUI thread ran an event while the query was held";
    EXPECT_FALSE(latch->gaveUp());
    EXPECT_NE(latch->heldThread(), QThread::currentThread());
    QMenu& mics = findByName<QMenu>(view, "micMenu");
    ASSERT_TRUE(waitFor([&] { return text(view, "micMenuButtonLabel") == "USB Mic"; }));
    EXPECT_EQ(actionTexts(mics), (QStringList{"System Default", "USB Mic"}));
}

// Two openings in quick succession: the later answer wins even when the earlier one comes last.
TEST(PanelView, AnOvertakenDeviceAnswerIsDropped) {
    ViewHarness harness;
    PanelView& view = harness.view();
    QThreadPool::globalInstance()->waitForDone(); // the opening's own query has answered
    QCoreApplication::processEvents();
    QMenu& mics = findByName<QMenu>(view, "micMenu");
    harness.devices = {{"old", "Old Mic"}};
    harness.deviceQueryLatch = std::make_shared<test::ThreadLatch>();
    const std::shared_ptr<test::ThreadLatch> early = harness.deviceQueryLatch;
    view.refreshOnAppearance();
    ASSERT_TRUE(waitFor([&] { return early->heldThread() != nullptr; }));
    harness.deviceQueryLatch.reset();
    harness.devices = {{"new", "New Mic"}};
    view.refreshOnAppearance();
    ASSERT_TRUE(waitFor([&] { return actionTexts(mics).contains("New Mic"); }));
    early->open();
    // Once the pool is idle the early answer has been posted back; deliver it.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(actionTexts(mics), (QStringList{"System Default", "New Mic"}));
}

// The footer's last-note button beside the retry icon, for titles of every length: the label is
// always drawn whole inside the footer and only the title is shortened.
void expectLastNoteShownWhole(ViewHarness& harness, const std::vector<std::string>& stems) {
    PanelView& view = harness.view();
    const auto& footer = findByName<QWidget>(view, "panelFooter");
    const auto& button = findByName<LastNoteButton>(view, "lastNoteButton");
    const QString label = QStringLiteral("Last note: ");
    for (const std::string& stem : stems) {
        SCOPED_TRACE(stem);
        const QString title = QString::fromStdString(stem);
        harness.coordinator.processing->result.noteURL =
            harness.coordinator.folder.path() / "vault" / (stem + ".md");
        harness.startRecording();
        harness.stopRecording();
        QCoreApplication::processEvents();
        ASSERT_TRUE(shown(view, "retrySummaryButton"));
        const QString drawn = button.text();
        EXPECT_TRUE(drawn.startsWith(label)) << drawn.toStdString();
        EXPECT_LE(button.fontMetrics().horizontalAdvance(drawn), button.width())
            << "clipped: " << drawn.toStdString();
        const QRect inFooter(button.mapTo(&footer, QPoint(0, 0)), button.size());
        EXPECT_TRUE(footer.rect().contains(inFooter));
        EXPECT_EQ(button.toolTip(), label + title);
        const QString shownTitle = drawn.mid(label.size());
        if (shownTitle == title)
            continue;
        // Shortened in the middle: the start and the end of the title both stay readable.
        const qsizetype cut = shownTitle.indexOf(QChar(0x2026));
        ASSERT_GT(cut, 0) << drawn.toStdString();
        EXPECT_GE(cut, 3) << "the title was shortened into nothing: " << drawn.toStdString();
        EXPECT_GE(shownTitle.size() - cut - 1, 3) << drawn.toStdString();
        EXPECT_TRUE(title.startsWith(shownTitle.left(cut)));
        EXPECT_TRUE(title.endsWith(shownTitle.mid(cut + 1)));
    }
}

TEST(PanelView, TheFooterShortensTheTitleNeverTheLabel) {
    ViewHarness harness;
    expectLastNoteShownWhole(harness, {"Note", "Meeting 2026-12-15 03-14",
                                       "Weekly planning with the whole product team 2026-12-15",
                                       "2026-12-15-03-14-Voice-memo-from-the-watch-folder"});
}

// The panel as the tray shows it (a frameless window at the top right), on the smallest screen
// the windows must fit, under a window manager: its footer is looked at in the screenshot.
TEST(PanelViewWithWindowManager, TheFooterOnA1280x800Screen) {
    ViewHarness harness;
    PanelView& view = harness.view();
    view.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(screen.size(), QSize(1280, 800));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    expectLastNoteShownWhole(harness, {"Weekly planning with the whole product team 2026-12-15"});
    ASSERT_TRUE(waitFor([&] { return screen.contains(view.frameGeometry()); }));
    // The X server may still show an earlier size of the panel: the screenshot is taken once
    // the screen shows what the panel draws (inside its rounded, translucent edge).
    const auto screenShowsThePanel = [&] {
        const QRect inside = view.rect().adjusted(16, 16, -16, -16);
        const QPoint at = view.mapToGlobal(inside.topLeft());
        const QImage onScreen = QGuiApplication::primaryScreen()
                                    ->grabWindow(0, at.x(), at.y(), inside.width(), inside.height())
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32);
        const QImage drawn = view.grab(inside).toImage().convertToFormat(QImage::Format_RGB32);
        return onScreen == drawn;
    };
    ASSERT_TRUE(waitFor(screenShowsThePanel));
    test::saveScreenScreenshot(QStringLiteral("PanelFooter1280x800"));
}

// "Open in Obsidian" where no application takes the link says so at once, under the one
// "Show in Folder"; a later try that works, or another note, takes the notice away.
TEST(PanelView, AnObsidianLinkNobodyOpensIsToldAboveOneShowInFolder) {
    ViewHarness harness;
    PanelView& view = harness.view();
    harness.startRecording();
    harness.stopRecording();
    ASSERT_TRUE(harness.vm().isDone());
    auto& open = findByName<QPushButton>(view, "openInObsidianButton");
    EXPECT_FALSE(shown(view, "noteActionFailureRow"));

    open.click();
    ASSERT_EQ(harness.openedLinks.size(), 1U);
    EXPECT_EQ(harness.openedLinks[0].scheme(), "obsidian");
    harness.linkAnswers[0](false);
    ASSERT_TRUE(shown(view, "noteActionFailureRow"));
    EXPECT_EQ(text(view, "noteActionFailureLabel"),
              "Obsidian didn't open - no application on this computer handles obsidian:// links.");
    const QList<QPushButton*> reveal = buttonsOnShow(view, QStringLiteral("Show in Folder"));
    ASSERT_EQ(reveal.size(), 1);
    reveal[0]->click();
    ASSERT_EQ(harness.revealed.size(), 1U);
    EXPECT_EQ(harness.revealed[0], harness.coordinator.processing->result.noteURL);

    open.click();
    EXPECT_FALSE(shown(view, "noteActionFailureRow")) << "a new try starts without the notice";
    harness.linkAnswers[1](true);
    EXPECT_FALSE(shown(view, "noteActionFailureRow"));

    open.click();
    harness.linkAnswers[2](false);
    ASSERT_TRUE(shown(view, "noteActionFailureRow"));
    harness.coordinator.processing->result.noteURL =
        harness.coordinator.folder.path() / "vault" / "Other.md";
    harness.startRecording();
    harness.stopRecording();
    EXPECT_FALSE(shown(view, "noteActionFailureRow")) << "the notice belongs to the earlier note";
    // An answer arriving after the view is gone reaches nothing.
    open.click();
    std::function<void(bool)> late = harness.linkAnswers.back();
    harness.panel.reset();
    late(false);
}

// "Show in Folder" on a desktop without a file manager (this test's private bus, where nothing
// owns the file-manager name, and private XDG folders naming no application for folders),
// through the real desktop opener: the panel says so, and "Show in Folder" stays the one way
// to try again.
TEST(PanelView, AFolderNothingCanShowIsTold) {
    test::StubPrograms stubs;
    stubs.add("xdg-open");
    const char* path = std::getenv("PATH");
    test::ScopedPath onPath(stubs.folder().string() + ":" + (path != nullptr ? path : ""));
    ViewHarness harness;
    harness.revealOpener = std::make_shared<SystemDesktopOpener>();
    PanelView& view = harness.view();
    harness.startRecording();
    harness.stopRecording();
    ASSERT_TRUE(harness.vm().isDone());
    EXPECT_FALSE(shown(view, "noteActionFailureRow"));

    findByName<QPushButton>(view, "showInFolderButton").click();
    ASSERT_TRUE(waitFor([&] { return shown(view, "noteActionFailureRow"); }));
    EXPECT_EQ(text(view, "noteActionFailureLabel"),
              "The folder didn't open - no file manager on this computer could show it.");
    EXPECT_EQ(buttonsOnShow(view, QStringLiteral("Show in Folder")).size(), 1);
    EXPECT_TRUE(stubs.calls().empty()) << "nothing was started that could not show the folder";
    test::saveScreenshot(view, QStringLiteral("PanelShowInFolderFailed"));

    // Then Obsidian fails too: its notice replaces the folder's.
    findByName<QPushButton>(view, "openInObsidianButton").click();
    EXPECT_FALSE(shown(view, "noteActionFailureRow"));
    harness.linkAnswers.back()(false);
    EXPECT_EQ(text(view, "noteActionFailureLabel"),
              "Obsidian didn't open - no application on this computer handles obsidian:// links.");
    EXPECT_EQ(buttonsOnShow(view, QStringLiteral("Show in Folder")).size(), 1);
}

TEST(PanelView, PendingRowBackfillAndNotice) {
    ViewHarness harness;
    PanelView& view = harness.view();
    EXPECT_FALSE(shown(view, "pendingRow"));

    harness.pending = {harness.coordinator.folder.path() / "a.md"};
    view.refreshOnAppearance();
    ASSERT_TRUE(shown(view, "pendingRow"));
    EXPECT_EQ(text(view, "pendingCountLabel"), "1 notes pending");
    auto& summarize = findByName<QPushButton>(view, "summarizePendingButton");
    EXPECT_TRUE(summarize.isEnabled());
    EXPECT_FALSE(shown(view, "backfillProgressLabel"));

    harness.retryGate = std::make_shared<TaskGate>();
    summarize.click();
    ASSERT_TRUE(waitFor([&] { return shown(view, "backfillProgressLabel"); }));
    EXPECT_EQ(text(view, "backfillProgressLabel"), "Summarizing 1 of 1…");
    EXPECT_FALSE(summarize.isEnabled());
    harness.retryGate->open();
    harness.retryResult = RetryUIResult::success();
    ASSERT_TRUE(waitFor([&] { return summarize.isEnabled(); }));
    EXPECT_FALSE(shown(view, "backfillProgressLabel"));

    // A backfill without a key: the notice shows under the row until the next backfill.
    harness.key = std::nullopt;
    summarize.click();
    ASSERT_TRUE(waitFor([&] { return shown(view, "panelNoticeLabel"); }));
    EXPECT_EQ(text(view, "panelNoticeLabel"), "Add your Anthropic API key in Settings first.");
    EXPECT_GT(findByName<QLabel>(view, "panelNoticeLabel").y(),
              findByName<QWidget>(view, "pendingRow").y());

    harness.pending.clear();
    view.refreshOnAppearance();
    EXPECT_FALSE(shown(view, "pendingRow"));
}

TEST(PanelView, AfterRecordingAreaPerState) {
    ViewHarness harness;
    PanelView& view = harness.view();
    EXPECT_FALSE(shown(view, "postStopArea"));
    auto& lastNote = findByName<QPushButton>(view, "lastNoteButton");
    EXPECT_EQ(lastNote.text(), QString::fromUtf8("Last note: —"));
    EXPECT_FALSE(lastNote.isEnabled());
    EXPECT_FALSE(shown(view, "retrySummaryButton"));

    // Transcribing: the text only.
    auto gate = std::make_shared<TaskGate>();
    harness.coordinator.processing->gate = gate;
    harness.startRecording();
    harness.coordinator.coordinator->toggle();
    ASSERT_TRUE(waitFor([&] { return harness.vm().isTranscribing(); }));
    EXPECT_TRUE(shown(view, "postStopArea"));
    EXPECT_EQ(text(view, "statusTextLabel"), QString::fromUtf8("Transcribing locally…"));
    EXPECT_FALSE(shown(view, "noteActions"));
    EXPECT_FALSE(shown(view, "errorActionButton"));

    // Done with a note whose summary failed: the two buttons, then the retry hint.
    harness.coordinator.processing->result.summaryOutcome = SummaryOutcome::failed;
    gate->open();
    test::awaitTask(harness.coordinator.coordinator->waitForInFlightToggle());
    ASSERT_TRUE(harness.vm().isDone());
    EXPECT_EQ(text(view, "statusTextLabel"), "Note created");
    EXPECT_EQ(findByName<QPushButton>(view, "openInObsidianButton").text(), "Open in Obsidian");
    EXPECT_EQ(findByName<QPushButton>(view, "showInFolderButton").text(), "Show in Folder");
    EXPECT_TRUE(shown(view, "noteActions"));
    EXPECT_EQ(text(view, "summaryHintLabel"), "Summary couldn't be generated");
    auto& hintButton = findByName<QPushButton>(view, "summaryHintButton");
    EXPECT_EQ(hintButton.text(), "Retry");
    EXPECT_FALSE(shown(view, "errorActionButton"));
    EXPECT_TRUE(shown(view, "retrySummaryButton"));
    EXPECT_EQ(lastNote.text(), "Last note: Note");
    EXPECT_TRUE(lastNote.isEnabled());
    lastNote.click();
    findByName<QPushButton>(view, "showInFolderButton").click();
    EXPECT_EQ(harness.revealed.size(), 2U);
    hintButton.click();
    EXPECT_TRUE(harness.vm().isRetrySheetPresented());
    EXPECT_TRUE(shown(view, "retrySheet"));
    findByName<QPushButton>(view, "retryCancelButton").click();
    EXPECT_FALSE(shown(view, "retrySheet"));

    // No key: the key hint opens the summarization tab.
    harness.coordinator.processing->result.summaryOutcome = SummaryOutcome::skippedNoAPIKey;
    harness.startRecording();
    harness.stopRecording();
    EXPECT_EQ(text(view, "summaryHintLabel"), "Add your Anthropic API key to get summaries");
    EXPECT_EQ(hintButton.text(), QString::fromUtf8("Add API key…"));
    hintButton.click();
    EXPECT_EQ(harness.openedTabs, std::vector<SettingsTab>{SettingsTab::summarization});

    // An error: one button with the action title; pressing "Open Sorvel" dismisses.
    harness.coordinator.processing->error = std::make_exception_ptr(std::runtime_error("boom"));
    harness.startRecording();
    harness.stopRecording();
    EXPECT_FALSE(shown(view, "noteActions"));
    auto& errorButton = findByName<QPushButton>(view, "errorActionButton");
    ASSERT_TRUE(errorButton.isVisible());
    EXPECT_EQ(errorButton.text(), "Open Sorvel");
    errorButton.click();
    EXPECT_EQ(harness.coordinator.coordinator->state(), RecordingState::idle());
    EXPECT_FALSE(shown(view, "postStopArea"));
}

// The last meeting's note renamed, then filed and written into by its user: the panel keeps
// offering it under its new name, and "Open in Obsidian" and "Show in Folder" go where it is now,
// found again at once by a panel made after a restart.
TEST(PanelView, TheLastNoteIsOfferedWhereverItsUserTookIt) {
    ViewHarness harness;
    const std::filesystem::path vault = harness.coordinator.folder.path() / "vault";
    const std::filesystem::path written = harness.coordinator.processing->result.noteURL;
    std::filesystem::create_directories(vault / "Projects");
    const std::string text =
        NoteRenderer::render({.noteTemplate = NoteTemplate::varnistel,
                              .segments = {{"Me", 0.0, 2.0, "Ship it on Friday."}},
                              .metadata = {.title = "Kickoff",
                                           .participantsLabel = "Participants",
                                           .detectedLanguage = "en",
                                           .whisperModel = "small",
                                           .tags = {},
                                           .durationSeconds = std::nullopt,
                                           .sourceFilename = std::nullopt},
                              .noteDate = 1772719629.0,
                              .noteIDSuffix = "a1b2",
                              .kind = NoteKind::meeting});
    test::writeTextFile(written, text);
    const auto history =
        std::make_shared<NoteHistoryStore>(harness.coordinator.folder.path() / "history");
    history->record(QUrl::fromLocalFile(QString::fromStdString(written.string())),
                    NoteHistoryKind::meeting, 1772719629.0);
    harness.newestNote = [history]() -> std::optional<std::filesystem::path> {
        return std::filesystem::path(
            history->recent(1).front().noteURL.toLocalFile().toStdString());
    };
    harness.noteInVault = {};
    harness.lookUpNote = [history, vault](const std::filesystem::path& note) {
        return NoteHistoryWhereabouts::lookUp(
            history, note, [vault](const NoteHistoryEntry& entry) {
                return NoteHistoryWhereabouts::Places{
                    .vault = vault,
                    .recordedNow = entry.noteURL.toLocalFile().toStdString(),
                    .lastSeenNow = entry.lastSeenURL
                                       ? std::optional<std::filesystem::path>(
                                             entry.lastSeenURL->toLocalFile().toStdString())
                                       : std::nullopt,
                    .vaultThere = true,
                };
            });
    };
    PanelView& view = harness.view();
    harness.startRecording();
    harness.stopRecording();
    ASSERT_TRUE(harness.vm().isDone());
    auto& lastNote = findByName<LastNoteButton>(view, "lastNoteButton");
    EXPECT_EQ(lastNote.fullText(), "Last note: Note");
    ASSERT_TRUE(shown(view, "noteActions"));

    const struct {
        const char* step;
        std::filesystem::path now;
        bool writtenInto;
    } steps[] = {
        {"renamed", vault / "Kickoff-with-Sam.md", false},
        {"filed and written into", vault / "Projects" / "Kickoff.md", true},
    };
    std::filesystem::path before = written;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        std::filesystem::rename(before, step.now);
        if (step.writtenInto)
            test::writeTextFile(step.now, text + "\n\nSam owns the slides.\n");
        before = step.now;
        // Anything that shows the panel anew looks again.
        harness.vm().noteWhereaboutsChanged();
        const QString title = QString::fromStdString(step.now.stem().string());
        ASSERT_TRUE(waitFor([&] {
            return lastNote.fullText() == "Last note: " + title && shown(view, "noteActions");
        })) << lastNote.fullText().toStdString();
        findByName<QPushButton>(view, "openInObsidianButton").click();
        ASSERT_FALSE(harness.openedLinks.empty());
        EXPECT_NE(harness.openedLinks.back().toString().indexOf(title), -1)
            << harness.openedLinks.back().toString().toStdString();
        findByName<QPushButton>(view, "showInFolderButton").click();
        ASSERT_FALSE(harness.revealed.empty());
        EXPECT_EQ(harness.revealed.back(), step.now);
    }

    // A panel made after a restart finds it where it was last seen, without a search.
    harness.panel.reset();
    harness.model.reset();
    PanelView& again = harness.view();
    harness.vm().noteWhereaboutsChanged();
    EXPECT_EQ(findByName<LastNoteButton>(again, "lastNoteButton").fullText(), "Last note: Kickoff");
}

// A voice memo queued while the vault's drive is away is told as queued under a meeting's
// note, and neither that note nor the memo's is offered to open while the drive is away.
TEST(PanelView, AQueuedVoiceMemoOffersNothingToOpen) {
    ViewHarness harness;
    PanelView& view = harness.view();
    harness.startRecording();
    harness.stopRecording();
    ASSERT_TRUE(shown(view, "noteActions"));

    harness.vaultAway = true;
    harness.queuedNames = {"Voice memo.md"};
    harness.vm().voiceNoteProduced(harness.coordinator.folder.path() / "vault" / "Voice memo.md");
    EXPECT_EQ(text(view, "statusTextLabel"), QString::fromUtf8(PanelViewModel::queuedForVaultText));
    EXPECT_FALSE(shown(view, "noteActions"));
    EXPECT_FALSE(shown(view, "errorActionButton"));
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    QCoreApplication::processEvents();
    view.adjustSize();
    EXPECT_TRUE(view.grab().toImage().save(folder + "/PanelQueuedVoiceMemo.png"));
}

// A regenerated summary clears the failure hint and the pending row while the panel is open,
// and they stay cleared when it opens again; the next meeting's failure shows again.
TEST(PanelView, ARegeneratedSummaryClearsTheHintAndThePendingRow) {
    ViewHarness harness;
    PanelView& view = harness.view();
    harness.coordinator.processing->result.summaryOutcome = SummaryOutcome::failed;
    harness.pending = {harness.coordinator.processing->result.noteURL};
    harness.startRecording();
    harness.stopRecording();
    view.refreshOnAppearance();
    ASSERT_TRUE(shown(view, "summaryHintRow"));
    ASSERT_EQ(text(view, "summaryHintLabel"), "Summary couldn't be generated");
    ASSERT_EQ(text(view, "pendingCountLabel"), "1 notes pending");

    findByName<QPushButton>(view, "summaryHintButton").click();
    ASSERT_TRUE(shown(view, "retrySheet"));
    harness.retryGate = std::make_shared<TaskGate>();
    findByName<QPushButton>(view, "retryConfirmButton").click();
    ASSERT_TRUE(waitFor([&] { return harness.vm().isRetryRunning(); }));
    harness.pending.clear(); // the rewritten note has its summary now
    harness.retryGate->open();
    ASSERT_TRUE(waitFor([&] { return !shown(view, "retrySheet"); }));
    EXPECT_FALSE(shown(view, "summaryHintRow"));
    EXPECT_FALSE(shown(view, "pendingRow"));
    EXPECT_EQ(text(view, "statusTextLabel"), "Note created");

    view.hide();
    view.show(); // reopening
    EXPECT_FALSE(shown(view, "summaryHintRow"));
    EXPECT_FALSE(shown(view, "pendingRow"));

    harness.coordinator.processing->result.noteURL =
        harness.coordinator.folder.path() / "vault" / "Next.md";
    harness.startRecording();
    harness.stopRecording();
    EXPECT_TRUE(shown(view, "summaryHintRow")) << "a later note's failure is its own";
}

TEST(PanelView, QuitDecisions) {
    ViewHarness harness;
    PanelView& view = harness.view();
    auto& quit = findByName<QPushButton>(view, "quitButton");
    EXPECT_EQ(quit.toolTip(), "Quit Sorvel");
    quit.click();
    EXPECT_EQ(harness.quitRequests, 1);

    // The desktop's button layout places the buttons by role; the set and roles are ours.
    const auto buttons = [](QMessageBox& box) {
        std::vector<std::pair<QString, QMessageBox::ButtonRole>> list;
        for (QAbstractButton* button : box.buttons())
            list.emplace_back(button->text(), box.buttonRole(button));
        std::sort(list.begin(), list.end());
        return list;
    };

    harness.startRecording();
    quit.click();
    auto& recording = findByName<QMessageBox>(view, "recordingQuitConfirmation");
    EXPECT_EQ(recording.text(), "A recording is in progress. Quit anyway?");
    using Role = QMessageBox::ButtonRole;
    const std::vector<std::pair<QString, Role>> recordingButtons = {
        {QString::fromUtf8("Quit — recover the audio next launch"), Role::DestructiveRole},
        {"Keep recording", Role::RejectRole}};
    EXPECT_EQ(buttons(recording), (std::vector{recordingButtons[1], recordingButtons[0]}));
    findByName<QPushButton>(recording, "recordingQuitKeepButton").click();
    ASSERT_TRUE(waitFor([&] { return view.findChildren<QMessageBox*>().isEmpty(); }));
    EXPECT_EQ(harness.quitRequests, 1);
    EXPECT_TRUE(harness.vm().isRecording());

    harness.notesBlocked = true;
    quit.click();
    auto& notes = findByName<QMessageBox>(view, "notesQuitConfirmation");
    EXPECT_EQ(notes.text(), "Your meeting notes haven't been saved. Quit anyway?");
    const std::vector<std::pair<QString, Role>> notesButtons = {
        {"Retry save", Role::AcceptRole},
        {"Copy notes", Role::ActionRole},
        {QString::fromUtf8("Quit — lose the unsaved notes"), Role::DestructiveRole}};
    EXPECT_EQ(buttons(notes), (std::vector{notesButtons[1], notesButtons[2], notesButtons[0]}));
    findByName<QPushButton>(notes, "notesQuitLoseButton").click();
    EXPECT_EQ(harness.losses, 1);
    EXPECT_EQ(harness.quitRequests, 2);
}

TEST(PanelView, SummarizeNoteDialogTakesOneMarkdownFile) {
    ViewHarness harness;
    PanelView& view = harness.view();
    findByName<QPushButton>(view, "summarizeNoteButton").click();
    auto& dialog = findByName<QFileDialog>(view, "summarizeNoteDialog");
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog.nameFilters(), QStringList{"Markdown notes (*.md)"});
    EXPECT_EQ(dialog.labelText(QFileDialog::Accept), "Summarize Note");
    EXPECT_TRUE(view.hasOpenChildWindow());
    const auto note = harness.coordinator.folder.path() / "Picked.md";
    emit dialog.fileSelected(QString::fromStdString(note.string()));
    EXPECT_EQ(harness.vm().retryTargetURL(), note);
    EXPECT_TRUE(harness.vm().isRetrySheetPresented());
}

TEST(RetrySheetView, FormatsStoredChoiceAndFailureKeepsFields) {
    ViewHarness harness;
    harness.settings->setSummaryFormat(SummaryFormat::voiceNote);
    harness.coordinator.processing->result.summaryOutcome = SummaryOutcome::failed;
    harness.startRecording();
    harness.stopRecording();
    PanelView& view = harness.view();
    harness.vm().beginRetry();
    auto& sheet = findByName<RetrySheetView>(view, "retrySheet");
    ASSERT_TRUE(sheet.isVisible());
    auto& picker = findByName<QComboBox>(sheet, "retryFormatPicker");
    QStringList entries;
    for (int i = 0; i < picker.count(); ++i)
        entries << picker.itemText(i);
    EXPECT_EQ(entries, (QStringList{"Meeting", "Stand-up", "1:1", "Sales call", "Voice note"}));
    EXPECT_EQ(picker.currentText(), "Voice note");
    EXPECT_FALSE(findByName<QLabel>(sheet, "retryStatusLabel").isVisible());

    picker.setCurrentIndex(1);
    emit picker.activated(1);
    findByName<QPlainTextEdit>(sheet, "retryInstructionsEditor").setPlainText("Be brief.");
    harness.retryResult = RetryUIResult::failure("Claude is temporarily overloaded.");
    findByName<QPushButton>(sheet, "retryConfirmButton").click();
    ASSERT_TRUE(waitFor([&] { return findByName<QLabel>(sheet, "retryStatusLabel").isVisible(); }));
    EXPECT_EQ(findByName<QLabel>(sheet, "retryStatusLabel").text(),
              "Claude is temporarily overloaded.");
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(picker.currentText(), "Stand-up");
    EXPECT_EQ(findByName<QPlainTextEdit>(sheet, "retryInstructionsEditor").toPlainText(),
              "Be brief.");
    EXPECT_EQ(harness.retryFormats, std::vector<SummaryFormat>{SummaryFormat::standUp});
    EXPECT_EQ(harness.retryInstructions.back(), "Be brief.");

    // While a call runs the button is disabled; a success closes the sheet.
    harness.retryGate = std::make_shared<TaskGate>();
    harness.retryResult = RetryUIResult::success();
    auto& confirm = findByName<QPushButton>(sheet, "retryConfirmButton");
    confirm.click();
    EXPECT_FALSE(confirm.isEnabled());
    harness.retryGate->open();
    ASSERT_TRUE(waitFor([&] { return !sheet.isVisible(); }));
    EXPECT_TRUE(confirm.isEnabled());
}

TEST(LevelMeterView, BarHeightsByLevel) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    using Heights = std::array<double, 5>;
    const Heights base = {4, 8, 12, 6, 4};
    const Heights full = {14, 14, 14, 14, 14};
    struct Row {
        bool recording;
        float level;
        Heights heights;
    };
    for (const Row& row : {
             Row{true, -28, {9, 11, 13, 10, 9}},
             Row{true, -160, base},
             Row{true, -50, base},
             Row{true, -inf, base},
             Row{true, nan, base},
             Row{true, -6, full},
             Row{true, 0, full},
             Row{true, 12, full},
             Row{false, -28, base},
             Row{false, 0, base},
             Row{false, nan, base},
         }) {
        LevelMeterView meter(false);
        meter.setState(row.recording, row.level);
        const Heights heights = meter.barHeights();
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_NEAR(heights[i], row.heights[i], 1e-5)
                << "level " << row.level << " recording " << row.recording << " bar " << i;
    }
}

TEST(PanelView, IsAsTallAsTheShownPageAlone) {
    ViewHarness harness;
    harness.pending = {harness.coordinator.folder.path() / "a.md"};
    PanelView& view = harness.view();
    view.refreshOnAppearance();
    auto& card = findByName<QWidget>(view, "panelCard");
    auto& sheet = findByName<QWidget>(view, "retrySheet");
    const auto expectFits = [&](const char* state, bool sheetShown) {
        QCoreApplication::processEvents();
        const int height = view.height();
        EXPECT_EQ(sheet.isVisible(), sheetShown) << state;
        EXPECT_EQ(card.isVisible(), !sheetShown) << state;
        EXPECT_EQ(height, test::heightMeasuredAfresh(sheetShown ? sheet : card)) << state;
    };
    ASSERT_TRUE(waitFor([&] { return shown(view, "pendingRow"); }));
    expectFits("idle, one note pending", false);
    harness.startRecording();
    expectFits("recording", false);
    harness.coordinator.processing->result.summaryOutcome = SummaryOutcome::failed;
    harness.stopRecording();
    expectFits("done", false);
    harness.vm().beginRetry();
    expectFits("retry sheet", true);
    findByName<QPushButton>(view, "retryCancelButton").click();
    expectFits("sheet closed", false);
}

// While the last meeting is processed the start button agrees with Home: not pressable, and a
// start refused meanwhile (from the shortcut) is said in the panel.
TEST(PanelView, NoStartIsOfferedWhileTheLastMeetingIsProcessed) {
    ViewHarness harness;
    harness.coordinator.processing->gate = std::make_shared<TaskGate>();
    PanelView& view = harness.view();
    auto& button = findByName<QPushButton>(view, "primaryButton");
    EXPECT_TRUE(button.isEnabled());
    harness.startRecording();
    EXPECT_TRUE(button.isEnabled());
    harness.coordinator.coordinator->toggle();
    harness.coordinator.coordinator->markSummarizing();
    ASSERT_TRUE(waitFor([&] { return !button.isEnabled(); }));
    EXPECT_EQ(text(view, "primaryButtonTitle"), "Start recording");
    harness.coordinator.coordinator->toggle(); // the shortcut
    ASSERT_TRUE(waitFor([&] { return shown(view, "panelNoticeLabel"); }));
    EXPECT_EQ(text(view, "panelNoticeLabel"),
              QString::fromUtf8(RecordingCoordinator::refusedWhileSummarizingMessage));
    button.click();
    EXPECT_EQ(harness.coordinator.engines.size(), 1u);
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    QCoreApplication::processEvents();
    view.adjustSize();
    EXPECT_TRUE(view.grab().toImage().save(folder + "/PanelStartRefused.png"));

    harness.coordinator.processing->gate->open();
    ASSERT_TRUE(waitFor([&] { return button.isEnabled(); }));
    EXPECT_FALSE(shown(view, "panelNoticeLabel"));
}

// A chosen microphone that is unplugged: the picker does not pretend it is the default, the
// start says it is not connected, and "Choose microphone…" opens the microphone menu.
TEST(PanelView, AnUnpluggedMicrophoneOffersTheMicrophoneMenu) {
    ViewHarness harness;
    harness.coordinator.microphoneConnected->store(false);
    harness.coordinator.prepareEngine = [](test::FakeCaptureEngine& engine) {
        engine.startError = std::make_exception_ptr(CaptureStartFailure(
            "Requested input microphone \"virtmic\" was not found among the available input "
            "devices.",
            CaptureStartFailure::Kind::deviceNotFound));
    };
    harness.settings->setMicDeviceUID("virtmic");
    harness.devices = {{"usb-2", "Desk Mic"}};
    PanelView& view = harness.view();
    view.refreshOnAppearance();
    ASSERT_TRUE(waitFor([&] { return text(view, "micMenuButtonLabel") != "System Default"; }));
    EXPECT_EQ(text(view, "micMenuButtonLabel"), "Microphone not connected");

    findByName<QPushButton>(view, "primaryButton").click();
    ASSERT_TRUE(waitFor([&] { return shown(view, "errorActionButton"); }));
    EXPECT_EQ(text(view, "statusTextLabel"),
              QString::fromUtf8(RecordingCoordinator::microphoneNotConnectedMessage));
    auto& action = findByName<QPushButton>(view, "errorActionButton");
    EXPECT_EQ(action.text(), QString::fromUtf8("Choose microphone…"));
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    QCoreApplication::processEvents();
    view.adjustSize();
    EXPECT_TRUE(view.grab().toImage().save(folder + "/PanelMicrophoneNotConnected.png"));

    QMenu& mics = findByName<QMenu>(view, "micMenu");
    EXPECT_FALSE(mics.isVisible());
    action.click();
    EXPECT_TRUE(mics.isVisible());
    ASSERT_TRUE(waitFor([&] {
        return actionTexts(mics) == QStringList{"System Default", "Desk Mic"};
    })) << actionTexts(mics).join(", ").toStdString();
    mics.actions().at(0)->trigger();
    mics.hide();
    EXPECT_EQ(harness.vm().micDeviceUID(), std::nullopt);
    EXPECT_EQ(text(view, "micMenuButtonLabel"), "System Default");
}

// The press shows at once that the start runs (the sound server may take seconds to answer);
// a server that never answers is named, with "Try again", which starts again.
TEST(PanelView, AStartShowsAtOnceAndASilentSoundServerOffersTryAgain) {
    ViewHarness harness;
    harness.coordinator.prepareEngine = [](test::FakeCaptureEngine& engine) {
        engine.holdStart();
        engine.startError = std::make_exception_ptr(CaptureStartFailure(
            "AVAudioEngine failed to start: Timeout", CaptureStartFailure::Kind::streamTimedOut));
    };
    PanelView& view = harness.view();
    auto& button = findByName<QPushButton>(view, "primaryButton");
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto save = [&](const QString& name) {
        QCoreApplication::processEvents();
        view.adjustSize();
        EXPECT_TRUE(view.grab().toImage().save(folder + "/" + name));
    };

    button.click();
    // Before any turn of the event loop.
    EXPECT_TRUE(shown(view, "statusTextLabel"));
    EXPECT_EQ(text(view, "statusTextLabel"), QString::fromUtf8("Starting recording…"));
    EXPECT_FALSE(button.isEnabled()) << "one start at a time";
    EXPECT_EQ(text(view, "statusBadgeLabel"), QString::fromUtf8("Starting…"));
    save("PanelStarting.png");

    ASSERT_TRUE(waitFor([&] {
        return !harness.coordinator.engines.empty() &&
               harness.coordinator.engine().startCalls() == 1;
    }));
    harness.coordinator.engine().releaseStart();
    ASSERT_TRUE(waitFor([&] { return shown(view, "errorActionButton"); }));
    EXPECT_EQ(text(view, "statusTextLabel"),
              QString::fromUtf8(RecordingCoordinator::soundServerNotAnsweringMessage));
    auto& action = findByName<QPushButton>(view, "errorActionButton");
    EXPECT_EQ(action.text(), "Try again");
    EXPECT_TRUE(button.isEnabled());
    save("PanelSoundServerNotAnswering.png");

    harness.coordinator.prepareEngine = [](test::FakeCaptureEngine& engine) { engine.holdStart(); };
    action.click();
    EXPECT_EQ(text(view, "statusTextLabel"), QString::fromUtf8("Starting recording…"));
    EXPECT_FALSE(shown(view, "errorActionButton"));
    ASSERT_TRUE(waitFor([&] {
        return harness.coordinator.engines.size() == 2 &&
               harness.coordinator.engine().startCalls() == 1;
    }));
    harness.coordinator.engine().releaseStart();
    ASSERT_TRUE(waitFor([&] { return harness.vm().isRecording(); }));
    EXPECT_EQ(text(view, "primaryButtonTitle"), "Stop recording");
}

TEST(PanelView, Screenshots) {
    ViewHarness harness;
    harness.pending = {harness.coordinator.folder.path() / "a.md",
                       harness.coordinator.folder.path() / "b.md"};
    PanelView& view = harness.view();
    view.refreshOnAppearance();
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto save = [&](const QString& name) {
        QCoreApplication::processEvents();
        view.adjustSize();
        const QImage image = view.grab().toImage();
        EXPECT_EQ(image.width() / image.devicePixelRatio(), PanelView::panelWidth);
        // Not blank: the card and at least one light text colour are there.
        bool lightPixel = false;
        for (int y = 0; y < image.height() && !lightPixel; y += 2)
            for (int x = 0; x < image.width() && !lightPixel; x += 2)
                lightPixel = qGray(image.pixel(x, y)) > 200;
        EXPECT_TRUE(lightPixel) << name.toStdString();
        EXPECT_TRUE(image.save(folder + "/" + name));
    };
    save("PanelIdle.png");
    harness.startRecording();
    harness.vm().setTitle("Weekly sync");
    save("PanelRecording.png");
    harness.coordinator.processing->result.summaryOutcome = SummaryOutcome::failed;
    harness.stopRecording();
    save("PanelDone.png");
    harness.vm().beginRetry();
    save("PanelRetrySheet.png");
}

} // namespace
} // namespace sorvel
