// The tray popup over a real environment and real watch-folder and vault presenters: the four
// banners, their icons, order and buttons, the open-settings handler and the popup's place.
#include "SorvelApp/MenuBarContent.hpp"

#include "AppSupport/FreshHeight.hpp"
#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Panel/PanelViewModel.hpp"
#include "SorvelApp/Platform/APIKeyStoring.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/LaunchRecoveryCoordinator.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/UpdaterController.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/Support/WatchFolderPresenter.hpp"
#include "SorvelApp/WindowRouting.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <atomic>

namespace sorvel {
namespace {

using test::findByName;
using test::waitFor;

struct ContentHarness {
    // `prepareVault` runs on the vault folder before the presenter's first flush.
    explicit ContentHarness(
        const std::function<void(const std::filesystem::path&)>& prepareVault = {}) {
        std::filesystem::create_directories(vault);
        if (prepareVault)
            prepareVault(vault);
        // One note waits and the vault answers: the first flush saves it.
        queue->enqueue("# Stand-up\n", "2026-03-05-1407-a1b2-standup.md");
        vaultPresenter = std::make_unique<VaultErrorPresenter>(VaultErrorPresenter::Dependencies{
            .probe =
                [this] {
                    if (outputFolderUnusable)
                        return VaultReachabilityResult::outputFolderUnusable(
                            "The output folder /vault/Meetings doesn't exist.");
                    return reachable ? VaultReachabilityResult::reachable()
                                     : VaultReachabilityResult::unreachable("gone");
                },
            .queue = queue,
            .vaultFolder = [this] { return std::optional(vault); },
            .openVaultSettings = [this] { ++vaultSettingsOpened; },
        });
    }

    MenuBarContent& content() {
        if (!menu)
            menu = std::make_unique<MenuBarContent>(MenuBarContent::Dependencies{
                .environment = environment,
                .updater = updater,
                .watchFolder = &watchFolder,
                .vault = vaultPresenter.get(),
                .shortcuts = shortcuts,
                .openSettingsAction = [this] { ++settingsActions; },
                .requestQuit = [] {},
                .anchorGeometry = [] { return QRect(900, 0, 22, 22); },
                .micDevices = [] { return std::vector<MicDevice>{}; },
                .openURL = [](const QUrl&, std::function<void(bool)>) {},
                .panelMark = {},
                .animated = false,
            });
        return *menu;
    }

    test::TemporaryDirectory folder{"menubar"};
    std::filesystem::path vault = folder.path() / "vault";
    std::shared_ptr<NoteQueue> queue = std::make_shared<NoteQueue>(folder.path() / "queue");
    std::atomic<bool> reachable = true;
    std::atomic<bool> outputFolderUnusable = false;
    int vaultSettingsOpened = 0;
    int settingsActions = 0;
    AppEnvironment environment{{
        .settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>()),
        .keychain = std::make_shared<test::NoKeyStore>(),
        .windows = nullptr,
        .log = nullptr,
    }};
    UpdaterController updater{QStringLiteral("1.0.0")};
    WatchFolderPresenter watchFolder{[] { return WatchFolderProgress{}; },
                                     [](const QString&, const QString&) {}};
    std::unique_ptr<VaultErrorPresenter> vaultPresenter;
    GlobalShortcutRegistry* shortcuts = nullptr;
    std::unique_ptr<MenuBarContent> menu;
};

QString symbolOf(const QWidget& root, const QString& banner) {
    return findByName<QLabel>(root, banner + "Icon").property("symbol").toString();
}

TEST(MenuBarContent, RecoveryTextsPickTheirIcon) {
    ContentHarness harness;
    MenuBarContent& content = harness.content();
    auto& banner = findByName<QWidget>(content, "recoveryBanner");
    EXPECT_FALSE(banner.isVisibleTo(&content));
    struct Row {
        const char* text;
        const char* symbol;
    };
    for (const Row& row : {
             Row{"Couldn't recover the previous recording.", "warningTriangle"},
             Row{"Couldn't discard the recording(s) -- try again, or check file manager/Trash "
                 "permissions.",
                 "warningTriangle"},
             Row{"Recovered your last unfinished recording into a note.", "checkCircle"},
             Row{"Discarded the unfinished recording.", "checkCircle"},
             Row{"Recovered 1 recording; 2 couldn't be processed.", "checkCircle"},
         }) {
        harness.environment.launchRecovery()->setConfirmationText(QString::fromUtf8(row.text));
        EXPECT_TRUE(banner.isVisibleTo(&content));
        EXPECT_EQ(findByName<QLabel>(content, "recoveryBannerText").text(),
                  QString::fromUtf8(row.text));
        EXPECT_EQ(symbolOf(content, "recoveryBanner"), row.symbol) << row.text;
    }
    findByName<QPushButton>(content, "recoveryBannerDismiss").click();
    EXPECT_EQ(harness.environment.launchRecovery()->confirmationText(), std::nullopt);
    EXPECT_FALSE(banner.isVisibleTo(&content));
}

TEST(MenuBarContent, AllFourBannersStackInOrderAboveThePanel) {
    ContentHarness harness;
    ASSERT_TRUE(
        waitFor([&] { return harness.vaultPresenter->lastFlushConfirmation().has_value(); }));
    MenuBarContent& content = harness.content();
    content.show();
    auto& flush = findByName<QWidget>(content, "flushConfirmationBanner");
    EXPECT_TRUE(flush.isVisible());
    EXPECT_EQ(findByName<QLabel>(content, "flushConfirmationBannerText").text(), "1 note saved");
    EXPECT_EQ(symbolOf(content, "flushConfirmationBanner"), "checkCircle");
    EXPECT_FALSE(findByName<QWidget>(content, "vaultErrorBanner").isVisible());

    harness.watchFolder.reportFailure("memo.m4a", "unreadable");
    ASSERT_TRUE(findByName<QWidget>(content, "watchFolderFailureBanner").isVisible());
    EXPECT_EQ(symbolOf(content, "watchFolderFailureBanner"), "warningTriangle");
    harness.environment.launchRecovery()->setConfirmationText(
        QStringLiteral("Recovered your last unfinished recording into a note."));

    // Recovery, watch folder, flush or vault, then the panel, each right under the one before.
    // The flush confirmation and the vault error never show together: an outage clears it.
    const auto expectStack = [&](const char* vaultBanner) {
        int expectedTop = 0;
        for (const char* name :
             {"recoveryBanner", "watchFolderFailureBanner", vaultBanner, "panelView"}) {
            const auto& widget = findByName<QWidget>(content, QString::fromLatin1(name));
            ASSERT_TRUE(widget.isVisible()) << name;
            EXPECT_EQ(widget.geometry().top(), expectedTop) << name;
            expectedTop = widget.geometry().bottom() + 1;
        }
    };
    expectStack("flushConfirmationBanner");

    harness.reachable = false;
    test::awaitTask(harness.vaultPresenter->noteWasQueued());
    ASSERT_TRUE(
        waitFor([&] { return findByName<QWidget>(content, "vaultErrorBanner").isVisible(); }));
    EXPECT_EQ(findByName<QLabel>(content, "vaultErrorBannerText").text(),
              "Vault unreachable - 0 notes queued");
    EXPECT_EQ(symbolOf(content, "vaultErrorBanner"), "warningTriangle");
    EXPECT_FALSE(flush.isVisible());
    findByName<QPushButton>(content, "chooseVaultButton").click();
    EXPECT_EQ(harness.vaultSettingsOpened, 1);
    expectStack("vaultErrorBanner");

    findByName<QPushButton>(content, "watchFolderFailureBannerDismiss").click();
    EXPECT_EQ(harness.watchFolder.failureBannerText(), std::nullopt);
    EXPECT_FALSE(findByName<QWidget>(content, "watchFolderFailureBanner").isVisible());

    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    QCoreApplication::processEvents();
    EXPECT_TRUE(content.grab().save(folder + "/MenuBarContentBanners.png"));
}

// Through two outages: the vault banner counts the queue as notes join it while the vault stays
// away, the way back confirms what the flush saved, and the next outage takes that
// confirmation down.
TEST(MenuBarContent, TheVaultBannerCountsTheQueueAndANewOutageClearsTheOldConfirmation) {
    ContentHarness harness;
    VaultErrorPresenter& presenter = *harness.vaultPresenter;
    ASSERT_TRUE(waitFor([&] { return presenter.lastFlushConfirmation().has_value(); }));
    MenuBarContent& content = harness.content();
    content.show();
    const auto setReachable = [&](bool reachable) {
        harness.reachable = reachable;
        test::awaitTask(presenter.reachability().recheck());
        ASSERT_TRUE(waitFor([&] { return !presenter.isFlushing(); }));
    };
    int queued = 0;
    const auto queueNote = [&] {
        ++queued;
        harness.queue->enqueue("# Note " + std::to_string(queued) + "\n",
                               "2026-03-06-090" + std::to_string(queued) + "-c3d4-note.md");
        test::awaitTask(presenter.noteWasQueued());
    };
    const auto shown = [&](const char* banner) -> std::optional<std::string> {
        if (!findByName<QWidget>(content, QString::fromLatin1(banner)).isVisible())
            return std::nullopt;
        return findByName<QLabel>(content, QString::fromLatin1(banner) + "Text")
            .text()
            .toStdString();
    };
    const struct {
        const char* step;
        std::function<void()> act;
        std::optional<std::string> vaultBanner;
        std::optional<std::string> flushBanner;
    } steps[] = {
        {"the vault goes", [&] { setReachable(false); }, "Vault unreachable - 0 notes queued",
         std::nullopt},
        {"a note waits", queueNote, "Vault unreachable - 1 note queued", std::nullopt},
        {"another note waits", queueNote, "Vault unreachable - 2 notes queued", std::nullopt},
        {"the vault is back", [&] { setReachable(true); }, std::nullopt, "2 notes saved"},
        {"the vault goes again", [&] { setReachable(false); }, "Vault unreachable - 0 notes queued",
         std::nullopt},
        {"a new note waits", queueNote, "Vault unreachable - 1 note queued", std::nullopt},
    };
    for (const auto& step : steps) {
        step.act();
        QCoreApplication::processEvents();
        EXPECT_EQ(shown("vaultErrorBanner"), step.vaultBanner) << step.step;
        EXPECT_EQ(shown("flushConfirmationBanner"), step.flushBanner) << step.step;
    }
}

TEST(MenuBarContent, TheWindowFollowsThePanelsHeightBothWays) {
    ContentHarness harness;
    MenuBarContent& content = harness.content();
    content.show();
    auto& panel = findByName<QWidget>(content, "panelView");
    const auto expectFits = [&](const char* state) {
        QCoreApplication::processEvents();
        const int height = content.height();
        EXPECT_EQ(panel.geometry().bottom() + 1, height) << state;
        EXPECT_EQ(height, test::heightMeasuredAfresh(content)) << state;
    };
    expectFits("card");
    const int cardHeight = content.height();
    PanelViewModel& vm = *harness.environment.panelViewModel();
    vm.beginRetry();
    ASSERT_TRUE(findByName<QWidget>(content, "retrySheet").isVisible());
    expectFits("retry sheet");
    EXPECT_NE(content.height(), cardHeight);
    findByName<QPushButton>(content, "retryCancelButton").click();
    expectFits("sheet closed");
    EXPECT_EQ(content.height(), cardHeight);
}

// A queued note whose name a different file in the vault already has stays queued and the
// vault banner says what keeps it out, until that file is moved away.
TEST(MenuBarContent, AQueuedNoteKeptOutByATakenNameSaysSo) {
    const std::string name = "2026-03-05-1407-a1b2-standup.md";
    ContentHarness harness(
        [&](const std::filesystem::path& vault) { test::writeTextFile(vault / name, "Mine\n"); });
    MenuBarContent& content = harness.content();
    content.show();
    const auto& banner = findByName<QWidget>(content, "vaultErrorBanner");
    ASSERT_TRUE(waitFor([&] { return banner.isVisible(); }));
    EXPECT_EQ(findByName<QLabel>(content, "vaultErrorBannerText").text().toStdString(),
              "\"" + name +
                  "\" can't be added to your vault: a different file with that name is already "
                  "there. Rename or move that file and Sorvel will add the note.");
    EXPECT_EQ(symbolOf(content, "vaultErrorBanner"), "warningTriangle");
    EXPECT_FALSE(findByName<QPushButton>(content, "chooseVaultButton").isVisible())
        << "the vault is fine: nothing to choose";
    EXPECT_EQ(test::readTextFile(harness.vault / name), "Mine\n") << "the user's file is kept";
    EXPECT_EQ(harness.queue->pendingCount(), 1);

    std::filesystem::rename(harness.vault / name, harness.vault / "Mine.md");
    test::awaitTask(harness.vaultPresenter->reachability().recheck());
    ASSERT_TRUE(waitFor([&] { return !banner.isVisible(); }));
    EXPECT_EQ(test::readTextFile(harness.vault / name), "# Stand-up\n");
    EXPECT_EQ(harness.queue->pendingCount(), 0);
}

// The vault banner's button leads to what the banner names: the output folder while the vault
// answers and its output folder does not, the vault while the vault is away.
TEST(MenuBarContent, TheVaultBannersButtonNamesWhatTheBannerIsAbout) {
    ContentHarness harness;
    VaultErrorPresenter& presenter = *harness.vaultPresenter;
    ASSERT_TRUE(waitFor([&] { return presenter.lastFlushConfirmation().has_value(); }));
    MenuBarContent& content = harness.content();
    content.show();
    const auto& banner = findByName<QWidget>(content, "vaultErrorBanner");
    auto& button = findByName<QPushButton>(content, "chooseVaultButton");
    const struct {
        const char* name;
        bool outputFolderUnusable;
        bool reachable;
        const char* button;
    } cases[] = {
        {"the output folder is missing", true, true, "Choose output folder\u2026"},
        {"the vault is away", false, false, "Choose vault\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness.outputFolderUnusable = c.outputFolderUnusable;
        harness.reachable = c.reachable;
        test::awaitTask(presenter.noteWasQueued());
        ASSERT_TRUE(waitFor([&] { return banner.isVisible(); }));
        EXPECT_TRUE(button.isVisible());
        EXPECT_EQ(button.text(), QString::fromUtf8(c.button));
        const int opened = harness.vaultSettingsOpened;
        button.click();
        EXPECT_EQ(harness.vaultSettingsOpened, opened + 1) << "Settings → Vault holds both";
    }
}

TEST(MenuBarContent, ShowingInstallsTheOpenSettingsHandlerEachTime) {
    ContentHarness harness;
    MenuBarContent& content = harness.content();
    EXPECT_FALSE(harness.environment.routing().openSettingsHandler());
    content.show();
    ASSERT_TRUE(harness.environment.routing().openSettingsHandler());
    harness.environment.routing().setOpenSettingsHandler({});
    content.hide();
    content.show();
    ASSERT_TRUE(harness.environment.routing().openSettingsHandler());
    harness.environment.routing().openSettings(SettingsTab::vault);
    EXPECT_EQ(harness.environment.routing().settingsRouteRequest().tab, SettingsTab::vault);
    ASSERT_TRUE(waitFor([&] { return harness.settingsActions == 1; }));
}

// Qt offscreen has no X11 connection, as a Wayland session has none: the recording shortcut
// cannot work, so the panel shows no chord for it.
TEST(MenuBarContent, WithoutShortcutGrabsThePanelShowsNoShortcutChip) {
    ContentHarness harness;
    InMemoryUserDefaults defaults;
    GlobalShortcutRegistry registry(defaults, [](const std::string&) {});
    ASSERT_FALSE(registry.isAvailable());
    harness.shortcuts = &registry;
    MenuBarContent& content = harness.content();
    content.show();
    ASSERT_TRUE(findByName<QWidget>(content, "panelView").isVisible());
    EXPECT_FALSE(findByName<QLabel>(content, "hotkeyChip").isVisible());
}

TEST(MenuBarContentOnX11, WhereShortcutsWorkThePanelShowsTheChord) {
    ContentHarness harness;
    InMemoryUserDefaults defaults;
    GlobalShortcutRegistry registry(defaults, [](const std::string&) {});
    ASSERT_TRUE(registry.isAvailable());
    harness.shortcuts = &registry;
    MenuBarContent& content = harness.content();
    content.show();
    ASSERT_TRUE(findByName<QWidget>(content, "panelView").isVisible());
    const auto& chip = findByName<QLabel>(content, "hotkeyChip");
    EXPECT_TRUE(chip.isVisible());
    EXPECT_EQ(chip.text(), QStringLiteral("Ctrl+Alt+R"));
}

TEST(MenuBarContent, PopupSitsBesideTheTrayIconInsideTheScreen) {
    const QRect screen(0, 0, 1000, 800);
    const QSize size(340, 500);
    EXPECT_EQ(MenuBarContent::placement(QRect(900, 0, 22, 22), size, screen), QPoint(660, 22));
    EXPECT_EQ(MenuBarContent::placement(QRect(100, 778, 22, 22), size, screen), QPoint(0, 278));
    EXPECT_EQ(MenuBarContent::placement(QRect(400, 0, 22, 22), size, screen), QPoint(240, 22));
}

} // namespace
} // namespace sorvel
