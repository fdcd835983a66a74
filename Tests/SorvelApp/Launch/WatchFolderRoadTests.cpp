// The watch folder as the environment runs it: the folder, pause and resume rules, the folder
// check and its texts, and real files dropped into a real folder (inotify) becoming voice notes.
#include "SorvelApp/Feedback/WatchFolderSupervisor.hpp"
#include "SorvelApp/Launch/LaunchTestSupport.hpp"

#include "SorvelApp/AppDelegate.hpp"
#include "SorvelApp/Feedback/WatchFolderBridge.hpp"
#include "SorvelApp/Launch/LaunchSequence.hpp"
#include "SorvelApp/MainWindow/CapsuleLabel.hpp"
#include "SorvelApp/MainWindow/MainWindowEnvironmentHost.hpp"
#include "SorvelApp/MainWindow/MainWindowRefreshSignal.hpp"
#include "SorvelApp/MainWindow/MainWindowView.hpp"
#include "SorvelApp/MenuBarContent.hpp"
#include "SorvelApp/ModelActivation.hpp"
#include "SorvelApp/Platform/InertDesktopOpener.hpp"
#include "SorvelApp/Settings/VaultSettingsView.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/LegalNoticeStore.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelApp/Support/UpdaterController.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/Support/WatchFolderPresenter.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelCore/VaultWriter/VaultPlace.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include "AppSupport/NotificationServer.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/Screenshots.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "Support/PrivateMounts.hpp"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <random>
#include <set>

#include <sys/stat.h>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::dropMemo;
using test::LaunchBench;

std::optional<std::string> text(const std::optional<QString>& value) {
    return value ? std::optional<std::string>(value->toStdString()) : std::nullopt;
}

TEST(WatchFolderRulesHeadless, TheFolderOfTheSettings) {
    const fs::path home = std::getenv("HOME");
    const struct {
        bool enabled;
        std::optional<std::string> path;
        std::optional<fs::path> expected;
    } cases[] = {
        {true, "/srv/memos", fs::path("/srv/memos")},
        {true, "/srv/memos/", fs::path("/srv/memos")},
        {true, "/srv/with space ", fs::path("/srv/with space ")},
        {true, "~", home},
        {true, "~/Memos/In", home / "Memos/In"},
        // Relative to nothing known: counts as not configured.
        {true, "Memos", std::nullopt},
        {true, "./Memos", std::nullopt},
        {true, "~other/Memos", std::nullopt},
        {true, "", std::nullopt},
        {true, std::nullopt, std::nullopt},
        {false, "/srv/memos", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WatchFolderSupervisor::folderURL(c.enabled, c.path), c.expected)
            << c.enabled << " " << c.path.value_or("<none>");
}

TEST(WatchFolderRulesHeadless, PauseAndBusyEdges) {
    const auto idle = RecordingState::idle();
    const auto recording = RecordingState::recording();
    const auto transcribing = RecordingState::transcribing();
    const auto summarizing = RecordingState::summarizing();
    const auto done = RecordingState::done("/v/n.md");
    const auto queued = RecordingState::queued("n.md");
    const auto error = RecordingState::error("broken");
    for (const auto& [state, paused] :
         std::vector<std::pair<RecordingState, bool>>{{recording, true},
                                                      {transcribing, true},
                                                      {summarizing, true},
                                                      {idle, false},
                                                      {done, false},
                                                      {queued, false},
                                                      {error, false}})
        EXPECT_EQ(WatchFolderSupervisor::shouldPause(state), paused)
            << RecordingState::caseName(state.stateCase());
    const struct {
        RecordingState from, to;
        bool left;
    } edges[] = {
        {summarizing, done, true},
        {transcribing, error, true},
        {recording, idle, true},
        {transcribing, queued, true},
        {recording, transcribing, false},
        {transcribing, summarizing, false},
        {error, idle, false},
        {idle, recording, false},
        {done, idle, false},
    };
    for (const auto& e : edges)
        EXPECT_EQ(WatchFolderSupervisor::didLeaveBusyState(e.from, e.to), e.left)
            << RecordingState::caseName(e.from.stateCase()) << " -> "
            << RecordingState::caseName(e.to.stateCase());
}

TEST(WatchFolderCheckHeadless, TextsAndWhatIsCreated) {
    test::TemporaryDirectory tmp("watch-check");
    const fs::path file = tmp / "memo-file";
    test::writeTextFile(file, "not a folder");
    const fs::path nested = tmp / "a" / "b" / "Inbox";
    const fs::path locked = tmp / "locked";
    fs::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
    const std::string notConfigured = WatchFolderSupervisor::notConfiguredText;

    EXPECT_EQ(text(WatchFolderSupervisor::ensureDirectoryExists(false, std::nullopt)),
              std::nullopt);
    EXPECT_EQ(text(WatchFolderSupervisor::ensureDirectoryExists(false, nested.string())),
              std::nullopt);
    EXPECT_FALSE(fs::exists(tmp / "a")) << "a disabled watch folder is never created";
    EXPECT_EQ(text(WatchFolderSupervisor::ensureDirectoryExists(true, std::string())),
              notConfigured);
    EXPECT_EQ(text(WatchFolderSupervisor::ensureDirectoryExists(true, std::nullopt)),
              notConfigured);
    EXPECT_EQ(text(WatchFolderSupervisor::ensureDirectoryExists(true, "Inbox")), notConfigured);
    EXPECT_FALSE(fs::exists(fs::current_path() / "Inbox"));
    EXPECT_EQ(text(WatchFolderSupervisor::ensureDirectoryExists(true, file.string())),
              "The watch folder path " + file.string() + " exists but is not a folder.");
    EXPECT_EQ(text(WatchFolderSupervisor::ensureDirectoryExists(true, nested.string())),
              std::nullopt);
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_EQ(text(WatchFolderSupervisor::ensureDirectoryExists(true, nested.string())),
              std::nullopt);
    if (::geteuid() != 0) {
        EXPECT_EQ(
            text(WatchFolderSupervisor::ensureDirectoryExists(true, (locked / "Inbox").string())),
            "Could not create the watch folder at " + (locked / "Inbox").string() +
                ": Permission denied");
    }
    // Under a file, creation fails for every user, root included.
    const fs::path underFile = file / "Inbox";
    const auto failure =
        text(WatchFolderSupervisor::ensureDirectoryExists(true, underFile.string()));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(
        failure->rfind("Could not create the watch folder at " + underFile.string() + ": ", 0), 0u)
        << *failure;
    ::chmod(locked.c_str(), 0700);
}

// A supervisor over in-memory settings and a presenter that records its notifications; check()
// stores the watch folder's settings and awaits the supervisor's own check of them.
struct SupervisedCheck {
    SupervisedCheck()
        : settings(std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>())),
          presenter([] { return WatchFolderProgress::idle(); },
                    [this](const QString& name, const QString& reason) {
                        notified.emplace_back(name, reason);
                    }),
          supervisor(settings) {
        supervisor.attach(nullptr, &presenter);
    }

    void check(bool enabled, const std::optional<std::string>& path,
               const std::optional<std::string>& vaultPath = std::nullopt) {
        // The restarts these changes start check nothing without a presenter: each case is
        // told once, by its own check.
        supervisor.attach(nullptr, nullptr);
        settings->setVaultPath(vaultPath);
        settings->setWatchFolderEnabled(enabled);
        settings->setWatchFolderPath(path);
        supervisor.attach(nullptr, &presenter);
        test::awaitTask(supervisor.ensureDirectoryOrReportFailure());
    }

    std::shared_ptr<AppSettingsStore> settings;
    std::vector<std::pair<QString, QString>> notified;
    WatchFolderPresenter presenter;
    WatchFolderSupervisor supervisor;
};

TEST(WatchFolderCheckHeadless, FailuresGoToThePresenterUnderTheFoldersName) {
    test::TemporaryDirectory tmp("watch-report");
    SupervisedCheck checks;
    const auto& notified = checks.notified;
    WatchFolderPresenter& presenter = checks.presenter;
    checks.check(false, std::string());
    checks.check(true, (tmp / "ok").string());
    EXPECT_TRUE(notified.empty());
    EXPECT_TRUE(fs::is_directory(tmp / "ok"));
    checks.check(true, std::string());
    checks.check(true, "relative/Inbox");
    test::writeTextFile(tmp / "Memos", "x");
    checks.check(true, (tmp / "Memos/").string());
    const QString notConfigured = QString::fromUtf8(WatchFolderSupervisor::notConfiguredText);
    std::string told;
    for (const auto& [name, reason] : notified)
        told += name.toStdString() + ": " + reason.toStdString() + "\n";
    ASSERT_EQ(notified.size(), 3u) << told;
    EXPECT_EQ(notified[0], std::make_pair(QStringLiteral("watch folder"), notConfigured));
    EXPECT_EQ(notified[1], std::make_pair(QStringLiteral("watch folder"), notConfigured));
    EXPECT_EQ(notified[2].first, QStringLiteral("Memos"));
    EXPECT_EQ(text(presenter.failureBannerText()),
              "Couldn't process watch folder: " + notConfigured.toStdString() +
                  "\nCouldn't process Memos: The watch folder path " + (tmp / "Memos").string() +
                  " exists but is not a folder.");
}

// Inside the vault only the levels below a present vault are made; a folder in a vault that is
// away waits (nothing made, nothing reported as failed) and the presenter's line says so until
// a check finds the vault again.
TEST(WatchFolderCheckHeadless, AFolderInAMissingVaultWaitsAndNothingAboveItIsMade) {
    test::TemporaryDirectory tmp("watch-vault");
    const fs::path present = tmp / "Present";
    fs::create_directories(present);
    const fs::path away = tmp / "Away" / "Vault";
    // Links to the vaults, and the watch folder named through where they lead.
    fs::create_directories(tmp / "home");
    fs::create_symlink(tmp / "Share" / "Vault", tmp / "home" / "ShareVault");
    fs::create_symlink(present, tmp / "home" / "PresentVault");
    const struct {
        const char* name;
        fs::path vault;
        fs::path watch;
        bool waits;
        fs::path existsAfter;
    } cases[] = {
        {"inbox of a present vault", present, present / "_inbox" / "audio", false,
         present / "_inbox" / "audio"},
        {"inbox of a vault that is away", away, away / "_inbox" / "audio", true, tmp / "Away"},
        {"the vault itself, away", away, away, true, tmp / "Away"},
        {"a folder outside the vault", away, tmp / "Memos" / "In", false, tmp / "Memos" / "In"},
        {"a folder beside a vault that is away, on its drive", away, tmp / "Away" / "In", true,
         tmp / "Away"},
        {"inbox named through the target of a link to a missing vault", tmp / "home" / "ShareVault",
         tmp / "Share" / "Vault" / "_inbox" / "audio", true, tmp / "Share"},
        {"inbox named through the target of a link to a present vault",
         tmp / "home" / "PresentVault", present / "Linked" / "In", false, present / "Linked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string vaultPath = c.vault.string() + "/";
        EXPECT_EQ(WatchFolderSupervisor::waitsForVault(true, c.watch.string(), vaultPath), c.waits);
        EXPECT_EQ(WatchFolderSupervisor::monitoredFolder(true, c.watch.string(), vaultPath),
                  c.waits ? std::nullopt : std::optional(c.watch));
        EXPECT_EQ(
            text(WatchFolderSupervisor::ensureDirectoryExists(true, c.watch.string(), vaultPath)),
            std::nullopt);
        EXPECT_EQ(fs::is_directory(c.watch), !c.waits);
        EXPECT_EQ(fs::exists(c.existsAfter), !c.waits);
    }
    EXPECT_FALSE(
        WatchFolderSupervisor::waitsForVault(false, (away / "In").string(), away.string()));

    SupervisedCheck checks;
    WatchFolderPresenter& presenter = checks.presenter;
    checks.check(true, (away / "In").string(), away.string());
    EXPECT_TRUE(presenter.isWaitingForVault());
    // Nothing tells of a drive there: it is the folder that is missing.
    EXPECT_EQ(text(presenter.panelStatusLine()), WatchFolderPresenter::waitingForVaultFolderText);
    EXPECT_EQ(presenter.failureBannerText(), std::nullopt);
    EXPECT_FALSE(fs::exists(away));
    fs::create_directories(away);
    test::awaitTask(checks.supervisor.ensureDirectoryOrReportFailure());
    EXPECT_FALSE(presenter.isWaitingForVault());
    EXPECT_EQ(presenter.panelStatusLine(), std::nullopt);
    EXPECT_TRUE(fs::is_directory(away / "In"));
    EXPECT_TRUE(checks.notified.empty());
}

// The bare folder a vault's drive leaves at its path: the watch folder in it waits and nothing is
// made there; with nothing learned of the vault the same folder is the vault.
TEST(WatchFolderCheckHeadless, AFolderStandingInForTheVaultGetsNoWatchFolder) {
    test::PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    test::TemporaryDirectory tmp("watch-stand-in");
    const fs::path vault = tmp / "Drive" / "Vault";
    fs::create_directories(vault);
    VaultPlace place({.memoryFile = std::nullopt,
                      .mounts = {.mountInfo = "/proc/self/mountinfo",
                                 .fstab = tmp / "fstab",
                                 .mountUnitFolders = {}}});
    ASSERT_TRUE(mounts.mountTmpfs(vault, "vaultdrive"));
    place.choose(vault);
    ASSERT_TRUE(mounts.unmount(vault));
    const std::string watch = (vault / "_inbox" / "audio").string();
    EXPECT_TRUE(WatchFolderSupervisor::waitsForVault(true, watch, vault.string(), &place));
    EXPECT_EQ(WatchFolderSupervisor::monitoredFolder(true, watch, vault.string(), &place),
              std::nullopt);
    EXPECT_EQ(
        text(WatchFolderSupervisor::ensureDirectoryExists(true, watch, vault.string(), &place)),
        std::nullopt);
    EXPECT_TRUE(fs::is_empty(vault));

    EXPECT_FALSE(WatchFolderSupervisor::waitsForVault(true, watch, vault.string()));
    EXPECT_EQ(text(WatchFolderSupervisor::ensureDirectoryExists(true, watch, vault.string())),
              std::nullopt);
    EXPECT_TRUE(fs::is_directory(watch));
}

struct RunningLaunch {
    LaunchBench bench;
    fs::path inbox = bench.sessions.tmp / "Inbox" / "Voice";
    WindowRouter windows{[](const std::string&) {}};
    std::unique_ptr<AppEnvironment> environment;
    AppDelegate delegate;
    MainWindowRefreshSignal refresh;
    std::unique_ptr<LaunchSequence> launch;

    explicit RunningLaunch(bool withVault = true)
        : RunningLaunch([withVault](AppSettingsStore& settings) {
              if (!withVault)
                  settings.setVaultPath(std::nullopt);
          }) {}
    // `configure` changes the settings after the defaults above and before the environment is
    // built.
    explicit RunningLaunch(const std::function<void(AppSettingsStore&)>& configure) {
        bench.settings->setHasCompletedOnboarding(true);
        bench.settings->setWatchFolderEnabled(true);
        bench.settings->setWatchFolderPath(inbox.string());
        configure(*bench.settings);
        environment = bench.environment(&windows);
        environment->legalNoticeStore()->acknowledge();
        launch = std::make_unique<LaunchSequence>(LaunchSequence::Dependencies{
            .environment = *environment,
            .delegate = delegate,
            .refreshSignal = refresh,
            .windows = windows,
            .firstWindowsDelay = std::chrono::milliseconds(0),
            .sweepScratch = [] {},
        });
    }
};

TEST(WatchFolderImportHeadless, TheLaunchCreatesTheFolderAndADroppedFileBecomesAVoiceNote) {
    RunningLaunch run;
    EXPECT_FALSE(fs::exists(run.inbox));
    run.launch->start();
    ASSERT_TRUE(test::waitFor([&] { return run.launch->launchTaskFinished(); }));
    EXPECT_TRUE(fs::is_directory(run.inbox)) << "missing parents are created";
    // While a file is imported, model changes wait (the speech engine is in use).
    WatchFolderBridge* watch = run.environment->watchFolderCoordinator();
    ASSERT_NE(watch, nullptr);
    int importingReports = 0;
    int blockedReports = 0;
    QObject::connect(watch, &WatchFolderBridge::progressChanged, watch, [&] {
        if (!watch->progress().isProcessing)
            return;
        ++importingReports;
        blockedReports += run.environment->modelActivation().changesAreBlocked() ? 1 : 0;
    });

    dropMemo(run.inbox, "Standup idea.wav");
    ASSERT_TRUE(test::waitFor([&] { return test::notesIn(run.bench.sessions.vault).size() == 1; }));
    const std::string note = test::readTextFile(test::notesIn(run.bench.sessions.vault).front());
    EXPECT_NE(note.find("hello there"), std::string::npos) << note;
    EXPECT_NE(note.find("Standup idea"), std::string::npos) << note;
    ASSERT_TRUE(
        test::waitFor([&] { return run.environment->noteHistory()->recent(5).size() == 1; }));
    EXPECT_EQ(run.environment->noteHistory()->recent(5).front().kind, NoteHistoryKind::voiceNote);
    EXPECT_TRUE(test::waitFor([&] { return !fs::exists(run.inbox / "Standup idea.wav"); }));
    EXPECT_GT(importingReports, 0);
    EXPECT_EQ(blockedReports, importingReports);
}

// The tray panel stays open while a batch of three memos is imported: its progress line
// appears, advances file by file and goes when the batch ends, without the panel reopening.
TEST(WatchFolderImportHeadless, TheOpenPanelsProgressLineFollowsTheBatch) {
    RunningLaunch run;
    run.bench.transcriber->holdCalls();
    // Whatever happens below, no import is left waiting for the test.
    const std::unique_ptr<void, std::function<void(void*)>> release(
        &run, [&run](void*) { run.bench.transcriber->allow(1000); });
    fs::create_directories(run.inbox);
    for (const char* name : {"One.wav", "Two.wav", "Three.wav"})
        dropMemo(run.inbox, name);

    UpdaterController updater{QStringLiteral("1.0.0")};
    MenuBarContent content({
        .environment = *run.environment,
        .updater = updater,
        .watchFolder = run.environment->watchFolderPresenter(),
        .vault = run.environment->vaultErrorPresenter(),
        .micDevices = [] { return std::vector<MicDevice>{}; },
        .openURL = [](const QUrl&, std::function<void(bool)>) {},
        .animated = false,
    });
    content.show();
    const auto& row = test::findByName<QWidget>(content, "watchFolderRow");
    const auto& line = test::findByName<QLabel>(content, "watchFolderStatusLabel");
    EXPECT_FALSE(row.isVisible());

    run.launch->start();
    for (int file = 1; file <= 3; ++file) {
        const QString expected = QString::fromUtf8("Processing voice note… (%1 of 3)").arg(file);
        ASSERT_TRUE(test::waitFor([&] { return row.isVisible() && line.text() == expected; },
                                  std::chrono::seconds(60)))
            << "file " << file << ": " << line.text().toStdString();
        run.bench.transcriber->allow(1);
    }
    ASSERT_TRUE(test::waitFor([&] { return !row.isVisible(); }, std::chrono::seconds(60)))
        << line.text().toStdString();
    EXPECT_EQ(test::notesIn(run.bench.sessions.vault).size(), 3u);
}

TEST(WatchFolderImportHeadless, APausedFolderWaitsAndTheEndOfTheMeetingResumesIt) {
    RunningLaunch run;
    run.launch->start();
    ASSERT_TRUE(test::waitFor([&] { return run.launch->launchTaskFinished(); }));
    WatchFolderBridge& watch = *run.environment->watchFolderCoordinator();
    // The meeting's busy states hold the folder back; the pause follows the coordinator.
    EXPECT_FALSE(watch.isPaused());
    watch.setPaused(true);
    dropMemo(run.inbox, "While recording.wav");
    auto scanning = watch.scan();
    test::awaitTask(std::move(scanning));
    EXPECT_TRUE(test::notesIn(run.bench.sessions.vault).empty());
    EXPECT_TRUE(fs::exists(run.inbox / "While recording.wav"));

    // The vault coming back restarts monitoring and scans once the pause is over.
    watch.setPaused(false);
    test::awaitTask(run.environment->watchFolderSupervisor().handleVaultReconnect());
    EXPECT_EQ(test::notesIn(run.bench.sessions.vault).size(), 1u);
}

TEST(WatchFolderImportHeadless, SettingsChangesRestartOnTheNewFolder) {
    RunningLaunch run;
    run.launch->start();
    ASSERT_TRUE(test::waitFor([&] { return run.launch->launchTaskFinished(); }));
    const fs::path other = run.bench.sessions.tmp / "Other";
    // The store alone: the supervisor follows its watch-folder keys.
    run.bench.settings->setWatchFolderPath(other.string());
    // Checked and made off the GUI thread.
    EXPECT_TRUE(test::waitFor([&] { return fs::is_directory(other); }));
    dropMemo(other, "Moved here.wav");
    ASSERT_TRUE(test::waitFor([&] { return test::notesIn(run.bench.sessions.vault).size() == 1; }));

    // Turned off: nothing more is imported, and the check reports nothing.
    run.bench.settings->setWatchFolderEnabled(false);
    dropMemo(other, "Ignored.wav");
    test::awaitTask(run.environment->watchFolderCoordinator()->scan());
    EXPECT_EQ(test::notesIn(run.bench.sessions.vault).size(), 1u);
    EXPECT_EQ(run.environment->watchFolderPresenter()->failureBannerText(), std::nullopt);
}

TEST(WatchFolderImportHeadless, AFileThatWaitedForTheVaultIsImportedWhenTheVaultComesBack) {
    RunningLaunch run(false);
    fs::create_directories(run.inbox);
    dropMemo(run.inbox, "Waited.wav");
    // It has lain there a while, as a file waiting for its vault does: it leaves with its note.
    fs::last_write_time(run.inbox / "Waited.wav",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    VaultErrorPresenter& vault = *run.environment->vaultErrorPresenter();
    ASSERT_FALSE(vault.reachability().state().isReachable());
    run.launch->start();
    ASSERT_TRUE(test::waitFor([&] { return run.launch->launchTaskFinished(); }));
    EXPECT_TRUE(fs::exists(run.inbox / "Waited.wav"));
    // Told as waiting for a vault to be chosen, not as a file that could not be processed.
    WatchFolderPresenter& presenter = *run.environment->watchFolderPresenter();
    EXPECT_TRUE(test::waitFor([&] {
        return presenter.panelStatusLine() ==
               QStringLiteral("A voice note waits until you choose a vault.");
    })) << presenter.panelStatusLine().value_or(QStringLiteral("no line")).toStdString();
    EXPECT_EQ(presenter.failureBannerText(), std::nullopt);

    // The vault appears; the next probe sees it and the watch folder is scanned again.
    run.bench.settings->setVaultPath(run.bench.sessions.vault.string());
    test::awaitTask(vault.reachability().recheck());
    ASSERT_TRUE(vault.reachability().state().isReachable());
    ASSERT_TRUE(test::waitFor([&] { return test::notesIn(run.bench.sessions.vault).size() == 1; }));
    EXPECT_TRUE(test::waitFor([&] { return !fs::exists(run.inbox / "Waited.wav"); }));
    // The main window's chips were told about the vault's change.
    EXPECT_GE(run.refresh.revision(), 1);
}

// Two files that cannot be imported, dropped together: each is named in the panel and in a
// notification of its own, with the reason written beside it in failed/.
TEST(WatchFolderImportHeadless, EveryFailedFileIsToldWithTheReasonBesideIt) {
    test::NotificationServer server;
    ASSERT_TRUE(server.running()) << "the notification mock did not start";
    RunningLaunch run;
    fs::create_directories(run.inbox);
    std::string noise(4096, '\0');
    std::mt19937 bytes(7);
    for (char& byte : noise)
        byte = static_cast<char>(bytes() & 0xff);
    test::writeTextFile(run.bench.sessions.tmp / "bad.ogg", noise);
    // Some bytes that are no audio at all (an empty file is one still to be written).
    test::writeTextFile(run.bench.sessions.tmp / "notes.m4a", "these are not sounds");
    fs::rename(run.bench.sessions.tmp / "bad.ogg", run.inbox / "bad.ogg");
    fs::rename(run.bench.sessions.tmp / "notes.m4a", run.inbox / "notes.m4a");

    run.launch->start();
    const fs::path failed = run.inbox / "failed";
    ASSERT_TRUE(test::waitFor([&] {
        return fs::exists(failed / "bad.ogg.error.txt") &&
               fs::exists(failed / "notes.m4a.error.txt");
    }));
    const struct {
        const char* name;
        const char* reasonStart;
    } files[] = {
        {"bad.ogg", "Could not decode ogg/opus file bad.ogg: "},
        {"notes.m4a", "Could not open audio file notes.m4a: "},
    };
    WatchFolderPresenter& presenter = *run.environment->watchFolderPresenter();
    for (const auto& file : files) {
        const std::string told = "Couldn't process " + std::string(file.name) + ": ";
        ASSERT_TRUE(test::waitFor([&] {
            return presenter.failureBannerText().value_or(QString()).contains(
                       QString::fromStdString(told)) &&
                   server.notifyCalls().find(told) != std::string::npos;
        })) << file.name
            << "\n"
            << text(presenter.failureBannerText()).value_or("<no banner>") << "\n"
            << server.notifyCalls();
        const std::string sidecar =
            test::readTextFile(failed / (std::string(file.name) + ".error.txt"));
        // The banner's line for the file, up to its end.
        const std::string banner = presenter.failureBannerText()->toStdString();
        const std::size_t start = banner.find(told) + told.size();
        const std::string reason = banner.substr(start, banner.find('\n', start) - start);
        EXPECT_EQ(reason.rfind(file.reasonStart, 0), 0u) << reason;
        EXPECT_GT(reason.size(), std::string(file.reasonStart).size()) << reason;
        EXPECT_NE(sidecar.find(reason), std::string::npos) << reason << "\nnot in\n" << sidecar;
        EXPECT_NE(server.notifyCalls().find(told + reason), std::string::npos)
            << server.notifyCalls();
    }
}

// What the user sees of the vault in the tray panel and on Home, and the panel's watch-folder
// line, built from the environment as it is now.
struct VaultAsShown {
    std::optional<std::string> panelBanner;
    std::string homeChip;
    std::string weekLine;
    std::optional<std::string> watchLine;
    // Home's recent notes: how many offer "Open in Obsidian", and the place lines of the others.
    int notesToOpen = 0;
    std::vector<std::string> notePlaces;
};

VaultAsShown vaultAsShown(AppEnvironment& environment, const QString& screenshot = {}) {
    UpdaterController updater{QStringLiteral("1.0.0")};
    MenuBarContent panel({
        .environment = environment,
        .updater = updater,
        .watchFolder = environment.watchFolderPresenter(),
        .vault = environment.vaultErrorPresenter(),
        .micDevices = [] { return std::vector<MicDevice>{}; },
        .openURL = [](const QUrl&, std::function<void(bool)>) {},
        .animated = false,
    });
    panel.show();
    MainWindowEnvironmentHost host(environment);
    MainWindowRefreshSignal refresh;
    MainWindowView home({
        .environment = &host,
        .historyStore = environment.noteHistory().get(),
        .refreshSignal = &refresh,
        .onCheckForUpdates = {},
        .shortcuts = nullptr,
        .opener = std::make_shared<InertDesktopOpener>(),
        .modelCenter = nullptr,
        .dictationPreparation = nullptr,
        .retryDictationPreparation = {},
        .checklistCard = {},
        .notesPane = {},
        .dictationPane = {},
        .isModelReady = [](WhisperModel) { return true; },
    });
    home.show();
    QCoreApplication::processEvents();
    if (!screenshot.isEmpty()) {
        test::saveScreenshot(panel, screenshot + "Panel");
        test::saveScreenshot(home, screenshot + "Home");
    }
    VaultAsShown shown;
    // Whether the panel's window is still up when Home takes the focus does not matter here.
    if (test::findByName<QWidget>(panel, "vaultErrorBanner").isVisibleTo(&panel))
        shown.panelBanner =
            test::findByName<QLabel>(panel, "vaultErrorBannerText").text().toStdString();
    shown.homeChip = test::findByName<CapsuleLabel>(home, "homeVaultChip").text().toStdString();
    shown.weekLine = test::findByName<QLabel>(home, "homeWeekLine").text().toStdString();
    if (test::findByName<QWidget>(panel, "watchFolderRow").isVisibleTo(&panel))
        shown.watchLine =
            test::findByName<QLabel>(panel, "watchFolderStatusLabel").text().toStdString();
    shown.notesToOpen = static_cast<int>(
        home.findChildren<QPushButton*>(QStringLiteral("recentNoteOpenButton")).size());
    for (const QLabel* place : home.findChildren<QLabel*>(QStringLiteral("recentNotePlaceLabel")))
        shown.notePlaces.push_back(place->text().toStdString());
    return shown;
}

// A vault that is not there (an unplugged drive, a share not mounted yet) is never made up as an
// empty folder at its place, whatever sets the watch folder up inside it: notes keep waiting in
// the queue, the panel and Home both say the vault is not there, and the watch folder says it
// waits.
TEST(WatchFolderVaultOutage, NothingRecreatesAMissingVault) {
    const struct {
        const char* trigger;
        bool watchOnAtLaunch;
        std::function<void(RunningLaunch&, const fs::path& typedVault)> act;
    } cases[] = {
        {"launch with the vault missing and a note queued", true, [](RunningLaunch&, auto&) {}},
        {"the watch folder switched on during the outage", false,
         [](RunningLaunch& run, auto&) { run.bench.settings->setWatchFolderEnabled(true); }},
        {"a missing vault path typed in Settings", true,
         [](RunningLaunch& run, const fs::path& typedVault) {
             InertDesktopOpener opener;
             VaultSettingsView settings(
                 {.store = run.bench.settings.get(), .opener = &opener, .chooseFolder = {}});
             settings.show();
             auto& field = test::findByName<QLineEdit>(settings, "vaultPathField");
             field.selectAll();
             QTest::keyClicks(&field, QString::fromStdString(typedVault.string()));
             QTest::keyClick(&field, Qt::Key_Return);
             EXPECT_TRUE(test::waitFor([&] { return !settings.isJudgingVault(); }));
         }},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        fs::path vault;
        RunningLaunch run([&](AppSettingsStore& settings) {
            vault = run.bench.sessions.tmp / "Unplugged" / "Vault";
            settings.setVaultPath(vault.string());
            settings.setWatchFolderPath((vault / "_inbox" / "audio").string());
            settings.setWatchFolderEnabled(c.watchOnAtLaunch);
        });
        const fs::path typedVault = run.bench.sessions.tmp / "Typo" / "Vault";
        const std::string note = "2026-03-05-140" + std::to_string(++row) + "-a1b2-sync.md";
        run.environment->noteQueue()->enqueue("# Sync\n", note);
        run.launch->start();
        ASSERT_TRUE(test::waitFor([&] { return run.launch->launchTaskFinished(); }));
        c.act(run, typedVault);
        // One probe of the vault, as the polling makes every few seconds.
        VaultErrorPresenter& presenter = *run.environment->vaultErrorPresenter();
        test::awaitTask(presenter.reachability().recheck());
        ASSERT_TRUE(test::waitFor([&] { return !presenter.isFlushing(); }));

        EXPECT_FALSE(fs::exists(vault.parent_path()));
        EXPECT_FALSE(fs::exists(typedVault.parent_path()));
        EXPECT_TRUE(run.environment->noteQueue()->contains(note));
        const int queued = run.environment->noteQueue()->pendingCount();
        const VaultAsShown shown =
            vaultAsShown(*run.environment, row == 1 ? QStringLiteral("VaultOutage") : QString());
        EXPECT_EQ(shown.panelBanner, "Vault unreachable - " + std::to_string(queued) +
                                         (queued == 1 ? " note" : " notes") + " queued");
        // Nothing tells of a drive at that path: the folder is what is missing.
        EXPECT_EQ(shown.homeChip, "Vault folder missing");
        EXPECT_EQ(shown.watchLine, WatchFolderPresenter::waitingForVaultFolderText);
    }
}

// The vault coming back after such an outage gets the folders inside it made, its queued note,
// and the watch folder going again.
TEST(WatchFolderVaultOutage, TheVaultComingBackGetsItsInboxAndItsNotes) {
    fs::path vault;
    RunningLaunch run([&](AppSettingsStore& settings) {
        vault = run.bench.sessions.tmp / "Unplugged" / "Vault";
        settings.setVaultPath(vault.string());
        settings.setWatchFolderPath((vault / "_inbox" / "audio").string());
    });
    const std::string note = "2026-03-05-1409-a1b2-back.md";
    run.environment->noteQueue()->enqueue("# Back\n", note);
    run.launch->start();
    ASSERT_TRUE(test::waitFor([&] { return run.launch->launchTaskFinished(); }));
    ASSERT_FALSE(fs::exists(vault));

    fs::create_directories(vault); // the drive is mounted
    VaultErrorPresenter& presenter = *run.environment->vaultErrorPresenter();
    test::awaitTask(presenter.reachability().recheck());
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(vault / note); }));
    EXPECT_TRUE(test::waitFor([&] { return fs::is_directory(vault / "_inbox" / "audio"); }));
    // Judged off the GUI thread, after the folder is made.
    EXPECT_TRUE(test::waitFor(
        [&] { return !run.environment->watchFolderPresenter()->isWaitingForVault(); }));
    dropMemo(vault / "_inbox" / "audio", "After the outage.wav");
    EXPECT_TRUE(test::waitFor([&] { return test::notesIn(vault).size() == 2; }));

    // Unplugged again while watched: the panel's line says the folder waits.
    fs::rename(vault, vault.parent_path() / "Shelf");
    test::awaitTask(presenter.reachability().recheck());
    // Judged off the GUI thread.
    EXPECT_TRUE(test::waitFor(
        [&] { return run.environment->watchFolderPresenter()->isWaitingForVault(); }));
    EXPECT_FALSE(fs::exists(vault));
}

// The vault's place in three kinds of outage: nothing there; the bare folder a drive is mounted
// on, where the vault was last seen on another device; a link whose target is missing, with the
// watch folder named through that target. Whatever asks while the outage lasts (the launch, the
// polling tick, the watch folder switched on, a flush of the queue through the note writer),
// nothing is made at or below the vault's place, the note stays queued, and the panel and Home
// both say the vault is not there: its folder missing where nothing tells of a drive, else its
// drive or share not connected.
TEST(WatchFolderVaultOutage, AStandInOrAMissingLinkTargetIsNotTheVault) {
    test::PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    struct Outage {
        fs::path vault;     // the vault path of the settings
        fs::path watch;     // the watch folder of the settings
        fs::path untouched; // must hold after the row exactly what it held before
    };
    const struct {
        const char* name;
        // What the user is told is away: the vault folder itself, or its drive or share.
        bool folderMissing;
        std::function<Outage(const fs::path& tmp, AppSettingsStore&)> arrange;
    } outages[] = {
        {"nothing at the vault's path", true,
         [](const fs::path& tmp, AppSettingsStore&) {
             const fs::path vault = tmp / "Unplugged" / "Vault";
             return Outage{vault, vault / "_inbox" / "audio", tmp / "Unplugged"};
         }},
        {"a vault folder on this disk, renamed", true,
         [](const fs::path& tmp, AppSettingsStore& settings) {
             const fs::path vault = tmp / "disk" / "Vault";
             fs::create_directories(vault / ".obsidian");
             settings.vaultPlace().choose(vault);
             fs::rename(vault, tmp / "disk" / "Renamed");
             return Outage{vault, vault / "_inbox" / "audio", tmp / "disk"};
         }},
        {"the empty folder of a drive chosen as the vault and not mounted now", false,
         [&mounts](const fs::path& tmp, AppSettingsStore& settings) {
             const fs::path vault = tmp / "Drive" / "Vault";
             fs::create_directories(vault);
             EXPECT_TRUE(mounts.mountTmpfs(vault, "vaultdrive"));
             settings.vaultPlace().choose(vault);
             EXPECT_TRUE(mounts.unmount(vault));
             return Outage{vault, vault / "_inbox" / "audio", vault};
         }},
        {"a link to a missing vault, the watch folder named through its target", true,
         [](const fs::path& tmp, AppSettingsStore&) {
             fs::create_directories(tmp / "home");
             const fs::path target = tmp / "Share" / "Vault";
             fs::create_symlink(target, tmp / "home" / "Vault");
             return Outage{tmp / "home" / "Vault", target / "_inbox" / "audio", tmp / "Share"};
         }},
    };
    const struct {
        const char* name;
        bool watchOnAtLaunch;
        std::function<void(RunningLaunch&)> act;
    } triggers[] = {
        {"launch", true, [](RunningLaunch&) {}},
        {"vault-probe ticks", true,
         [](RunningLaunch& run) {
             VaultReachability& reachability =
                 run.environment->vaultErrorPresenter()->reachability();
             int ticks = 0;
             const auto counting = QObject::connect(&reachability, &VaultReachability::probeApplied,
                                                    &reachability, [&ticks] { ++ticks; });
             reachability.startPolling(0.02);
             EXPECT_TRUE(test::waitFor([&] { return ticks >= 3; }));
             reachability.stopPolling();
             QObject::disconnect(counting);
         }},
        {"watch folder switched on", false,
         [](RunningLaunch& run) { run.bench.settings->setWatchFolderEnabled(true); }},
        {"queue flush", true,
         [](RunningLaunch& run) {
             const auto destination = NotesDestination::prepareForWriting(*run.bench.settings);
             ASSERT_TRUE(destination.has_value());
             EXPECT_EQ(run.environment->noteQueue()->flushNotes(*destination).written, 0);
             test::awaitTask(run.environment->vaultErrorPresenter()->noteWasQueued());
         }},
    };
    // Everything below a folder, as relative paths.
    const auto contents = [](const fs::path& folder) {
        std::set<std::string> found;
        std::error_code error;
        for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error))
            found.insert(fs::relative(entry->path(), folder).string());
        return found;
    };
    int row = 0;
    for (const auto& outage : outages) {
        for (const auto& trigger : triggers) {
            SCOPED_TRACE(std::string(outage.name) + " / " + trigger.name);
            Outage arranged;
            RunningLaunch run([&](AppSettingsStore& settings) {
                arranged = outage.arrange(run.bench.sessions.tmp.path(), settings);
                settings.setVaultPath(arranged.vault.string());
                settings.setWatchFolderPath(arranged.watch.string());
                settings.setWatchFolderEnabled(trigger.watchOnAtLaunch);
            });
            const bool untouchedExisted = fs::exists(arranged.untouched);
            const auto before = contents(arranged.untouched);
            const std::string note = "2026-03-05-14" + std::to_string(10 + ++row) + "-a1b2-sync.md";
            run.environment->noteQueue()->enqueue("# Sync\n", note);
            run.launch->start();
            ASSERT_TRUE(test::waitFor([&] { return run.launch->launchTaskFinished(); }));
            trigger.act(run);
            VaultErrorPresenter& presenter = *run.environment->vaultErrorPresenter();
            test::awaitTask(presenter.reachability().recheck());
            ASSERT_TRUE(test::waitFor([&] { return !presenter.isFlushing(); }));

            EXPECT_EQ(fs::exists(arranged.untouched), untouchedExisted);
            EXPECT_EQ(contents(arranged.untouched), before);
            EXPECT_TRUE(run.environment->noteQueue()->contains(note));
            EXPECT_FALSE(presenter.reachability().state().isVaultConnected());
            const VaultAsShown shown = vaultAsShown(*run.environment);
            // The queue lives in the process's data folder: the rows before left theirs there.
            EXPECT_EQ(shown.panelBanner, "Vault unreachable - " + std::to_string(row) +
                                             (row == 1 ? " note" : " notes") + " queued");
            EXPECT_EQ(shown.homeChip,
                      outage.folderMissing ? "Vault folder missing" : "Vault not connected");
            EXPECT_EQ(shown.watchLine, outage.folderMissing
                                           ? WatchFolderPresenter::waitingForVaultFolderText
                                           : WatchFolderPresenter::waitingForVaultText);
        }
    }
}

// An output folder inside the vault that is a drive or share of its own: while that share is
// away the vault is there, and Home, the panel and the line under the output folder's field in
// Settings say that the output folder is not connected, never the vault; its bare folder gets
// nothing. Mounted again, the waiting note goes onto it and every line clears.
TEST(WatchFolderVaultOutage, AnOutputFolderOnAShareOfItsOwnThatIsAwayIsToldAsTheOutputFolders) {
    test::PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    test::TemporaryDirectory tmp("output-share");
    const fs::path vault = tmp / "Vault";
    const fs::path share = vault / "Meetings";
    fs::create_directories(share);
    fs::create_directories(vault / ".obsidian");
    // Last time the share was there, holding the notes.
    ASSERT_TRUE(mounts.mountTmpfs(share, "meetings"));
    RunningLaunch run([&](AppSettingsStore& settings) {
        settings.setVaultPath(vault.string());
        settings.setOutputFolder("Meetings");
        ASSERT_TRUE(NotesDestination::probeVault(settings).isReachable());
    });
    ASSERT_TRUE(mounts.unmount(share));

    const std::string note = "2026-03-05-1430-a1b2-waiting.md";
    run.environment->noteQueue()->enqueue("# Waiting\n", note);
    run.launch->start();
    ASSERT_TRUE(test::waitFor([&] { return run.launch->launchTaskFinished(); }));
    VaultErrorPresenter& presenter = *run.environment->vaultErrorPresenter();
    test::awaitTask(presenter.reachability().recheck());
    ASSERT_TRUE(test::waitFor([&] { return !presenter.isFlushing(); }));
    EXPECT_TRUE(fs::is_empty(share)) << "nothing goes into the folder the share is mounted on";
    EXPECT_TRUE(run.environment->noteQueue()->contains(note));
    const std::string away = "Output folder not connected: the drive or share mounted at " +
                             share.string() + " isn't mounted. Notes wait in Sorvel until it is.";
    const VaultAsShown shown = vaultAsShown(*run.environment, QStringLiteral("OutputFolderAway"));
    EXPECT_EQ(shown.homeChip, "Output folder not connected");
    EXPECT_EQ(shown.panelBanner, away + " 1 note queued.");

    InertDesktopOpener opener;
    VaultSettingsView settings(
        {.store = run.bench.settings.get(), .opener = &opener, .chooseFolder = {}});
    settings.resize(560, 640);
    settings.show();
    const auto& line = test::findByName<QLabel>(settings, "outputFolderProblem");
    ASSERT_TRUE(test::waitFor([&] { return line.isVisibleTo(&settings); }));
    EXPECT_EQ(line.text().toStdString(), away);
    EXPECT_FALSE(test::findByName<QLabel>(settings, "vaultPathProblem").isVisibleTo(&settings));
    test::saveScreenshot(settings, QStringLiteral("SettingsOutputFolderAway"));
    EXPECT_GE(line.height(), line.heightForWidth(line.width())) << "the line is cut";

    ASSERT_TRUE(mounts.mountTmpfs(share, "meetings"));
    test::awaitTask(presenter.reachability().recheck());
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(share / note); }));
    ASSERT_TRUE(test::waitFor([&] { return !line.isVisibleTo(&settings); }));
    const VaultAsShown back = vaultAsShown(*run.environment);
    EXPECT_EQ(back.homeChip, "Vault connected");
    EXPECT_EQ(back.panelBanner, std::nullopt);
}

// A vault path that now leads to another folder of the vault's disk (its link re-pointed) is
// told as a changed vault folder on Home and in the panel, as Settings tells it, never as a
// missing folder or an unreachable vault; nothing goes into that folder and the note waits.
TEST(WatchFolderVaultOutage, AVaultPathLeadingToAnotherFolderIsToldAsAChangedVaultFolder) {
    test::TemporaryDirectory tmp("vault-changed");
    const fs::path vault = tmp / "Vault";
    const fs::path other = tmp / "Other";
    fs::create_directories(tmp / "Notes" / ".obsidian");
    fs::create_directories(other);
    fs::create_directory_symlink(tmp / "Notes", vault);
    RunningLaunch run([&](AppSettingsStore& settings) {
        settings.setVaultPath(vault.string());
        settings.setWatchFolderPath((vault / "_inbox" / "audio").string());
        ASSERT_TRUE(NotesDestination::probeVault(settings).isReachable());
        ASSERT_TRUE(settings.vaultPlace().learned(vault).has_value());
    });
    fs::remove(vault);
    fs::create_directory_symlink(other, vault);

    const std::string note = "2026-03-05-1430-a1b2-waiting.md";
    run.environment->noteQueue()->enqueue("# Waiting\n", note);
    run.launch->start();
    ASSERT_TRUE(test::waitFor([&] { return run.launch->launchTaskFinished(); }));
    VaultErrorPresenter& presenter = *run.environment->vaultErrorPresenter();
    test::awaitTask(presenter.reachability().recheck());
    ASSERT_TRUE(test::waitFor([&] { return !presenter.isFlushing(); }));
    EXPECT_TRUE(fs::is_empty(other));
    EXPECT_TRUE(run.environment->noteQueue()->contains(note));
    EXPECT_EQ(presenter.reachability().state().away, VaultReachabilityResult::Away::changed);
    EXPECT_NE(presenter.reachability().state().reason.find("Vault folder changed"),
              std::string::npos)
        << "the reason Settings gives";
    const VaultAsShown shown = vaultAsShown(*run.environment, QStringLiteral("VaultFolderChanged"));
    EXPECT_EQ(shown.homeChip, "Vault folder changed");
    EXPECT_EQ(shown.panelBanner, "Vault folder changed - 1 note queued");
    EXPECT_EQ(shown.watchLine, WatchFolderPresenter::waitingForChosenVaultFolderText);
}

// A vault that is itself a mount point: while its drive is away the bare folder at its place is
// left alone and the note waits; the drive mounted after the start is found by the next probe,
// gets the waiting note and the watch folder, and a memo dropped on it becomes a note there.
TEST(WatchFolderVaultOutage, ADriveMountedOverTheVaultAfterTheStartGetsTheWatchFolder) {
    test::PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    test::TemporaryDirectory drive("vault-drive");
    const fs::path vault = drive / "Vault";
    fs::create_directories(vault);
    // Last time the drive was there, with the vault on it.
    ASSERT_TRUE(mounts.mountTmpfs(vault, "vaultdrive"));
    fs::create_directories(vault / ".obsidian");
    RunningLaunch run([&](AppSettingsStore& settings) {
        settings.setVaultPath(vault.string());
        settings.setWatchFolderPath((vault / "_inbox" / "audio").string());
        ASSERT_TRUE(NotesDestination::probeVault(settings).isReachable());
        ASSERT_TRUE(settings.vaultPlace().learned(vault).has_value());
    });
    ASSERT_TRUE(mounts.unmount(vault));
    ASSERT_TRUE(fs::is_empty(vault));

    const std::string note = "2026-03-05-1430-a1b2-waiting.md";
    run.environment->noteQueue()->enqueue("# Waiting\n", note);
    run.launch->start();
    ASSERT_TRUE(test::waitFor([&] { return run.launch->launchTaskFinished(); }));
    VaultErrorPresenter& presenter = *run.environment->vaultErrorPresenter();
    test::awaitTask(presenter.reachability().recheck());
    ASSERT_TRUE(test::waitFor([&] { return !presenter.isFlushing(); }));
    EXPECT_TRUE(fs::is_empty(vault)) << "nothing is made in the folder the drive is mounted on";
    EXPECT_TRUE(run.environment->noteQueue()->contains(note));
    EXPECT_EQ(vaultAsShown(*run.environment).homeChip, "Vault not connected");
    EXPECT_TRUE(run.environment->watchFolderPresenter()->isWaitingForVault());

    ASSERT_TRUE(mounts.mountTmpfs(vault, "vaultdrive"));
    test::awaitTask(presenter.reachability().recheck());
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(vault / note); }));
    ASSERT_TRUE(test::waitFor([&] { return fs::is_directory(vault / "_inbox" / "audio"); }));
    EXPECT_TRUE(test::waitFor(
        [&] { return !run.environment->watchFolderPresenter()->isWaitingForVault(); }));
    EXPECT_EQ(vaultAsShown(*run.environment).homeChip, "Vault connected");
    dropMemo(vault / "_inbox" / "audio", "On the drive.wav");
    EXPECT_TRUE(test::waitFor([&] { return test::notesIn(vault).size() == 2; }));
    EXPECT_FALSE(run.environment->noteQueue()->contains(note));
}

// A first start with nothing learned and the share not mounted yet: the bare folder is the vault
// for now and gets the watch folder. Once the share is mounted over it, the watch folder is made
// and watched on the share, and a memo dropped there becomes a note on it.
TEST(WatchFolderVaultOutage, AShareMountedOverAProvisionalVaultGetsTheWatchFolder) {
    test::PrivateMounts mounts;
    if (!mounts.unavailable().empty())
        GTEST_SKIP() << mounts.unavailable();
    test::TemporaryDirectory home("late-share");
    const fs::path vault = home / "Vault";
    fs::create_directories(vault);
    RunningLaunch run([&](AppSettingsStore& settings) {
        settings.setVaultPath(vault.string());
        settings.setWatchFolderPath((vault / "_inbox" / "audio").string());
    });
    run.launch->start();
    ASSERT_TRUE(test::waitFor([&] { return run.launch->launchTaskFinished(); }));
    ASSERT_TRUE(test::waitFor([&] { return fs::is_directory(vault / "_inbox" / "audio"); }));
    ASSERT_FALSE(run.bench.settings->vaultPlace().learned(vault)->proven);

    ASSERT_TRUE(mounts.mountTmpfs(vault, "nas:/notes"));
    fs::create_directories(vault / ".obsidian");
    VaultErrorPresenter& presenter = *run.environment->vaultErrorPresenter();
    test::awaitTask(presenter.reachability().recheck());
    EXPECT_TRUE(run.bench.settings->vaultPlace().learned(vault)->proven);
    ASSERT_TRUE(test::waitFor([&] { return fs::is_directory(vault / "_inbox" / "audio"); }))
        << "made on the share";
    EXPECT_FALSE(run.environment->watchFolderPresenter()->isWaitingForVault());
    dropMemo(vault / "_inbox" / "audio", "On the share.wav");
    EXPECT_TRUE(test::waitFor([&] { return test::notesIn(vault).size() == 1; }));
}

// The vault folder moved and its new path set: Home lists the notes written before as notes in
// the vault at their new place, not as "Not in your vault".
TEST(WatchFolderVaultOutage, HomeFindsTheNotesOfAVaultMovedToANewPath) {
    RunningLaunch run(std::function<void(AppSettingsStore&)>([](AppSettingsStore& settings) {
        settings.vaultPlace().choose(*NotesDestination::vault(settings));
    }));
    const fs::path vault = run.bench.sessions.vault;
    run.launch->start();
    ASSERT_TRUE(test::waitFor([&] { return run.launch->launchTaskFinished(); }));
    fs::create_directories(vault / "Meetings");
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    for (const fs::path& note : {vault / "Meetings" / "2026-03-05-1400-a1b2-sync.md",
                                 vault / "2026-03-05-1500-c3d4-memo.md"}) {
        test::writeTextFile(note, "# Note\n");
        run.environment->noteHistory()->record(QUrl::fromLocalFile(QString::fromStdString(note)),
                                               NoteHistoryKind::meeting, now);
    }
    VaultErrorPresenter& presenter = *run.environment->vaultErrorPresenter();
    test::awaitTask(presenter.reachability().recheck());
    VaultAsShown shown = vaultAsShown(*run.environment);
    ASSERT_EQ(shown.notesToOpen, 2);

    const fs::path moved = run.bench.sessions.tmp / "Moved" / "Notes Vault";
    fs::create_directories(moved.parent_path());
    fs::rename(vault, moved);
    run.bench.settings->setVaultPath(moved.string());
    test::awaitTask(presenter.reachability().recheck());
    shown = vaultAsShown(*run.environment, QStringLiteral("HomeAfterTheVaultMoved"));
    EXPECT_EQ(shown.homeChip, "Vault connected");
    EXPECT_EQ(shown.notesToOpen, 2);
    EXPECT_EQ(shown.notePlaces, std::vector<std::string>{});
}

// The output folder: a relative one missing inside a connected vault is made by the first note
// written there; an absolute one that is missing keeps the note queued under a banner naming it,
// while the vault itself stays connected on Home.
TEST(WatchFolderVaultOutage, TheOutputFolderIsMadeInsideTheVaultOrNamedWhenItIsMissing) {
    RunningLaunch run(std::function<void(AppSettingsStore&)>(
        [](AppSettingsStore& settings) { settings.setOutputFolder("Meetings"); }));
    const fs::path vault = run.bench.sessions.vault;
    run.launch->start();
    ASSERT_TRUE(test::waitFor([&] { return run.launch->launchTaskFinished(); }));
    VaultErrorPresenter& presenter = *run.environment->vaultErrorPresenter();
    test::awaitTask(presenter.reachability().recheck());
    EXPECT_TRUE(presenter.reachability().state().isReachable());
    EXPECT_FALSE(fs::exists(vault / "Meetings")) << "made by a write, not by a probe";

    dropMemo(run.inbox, "First memo.wav");
    ASSERT_TRUE(test::waitFor([&] { return test::notesIn(vault / "Meetings").size() == 1; }));
    EXPECT_EQ(run.environment->noteQueue()->pendingCount(), 0);
    VaultAsShown shown = vaultAsShown(*run.environment);
    EXPECT_EQ(shown.panelBanner, std::nullopt);
    EXPECT_EQ(shown.homeChip, "Vault connected");

    const fs::path elsewhere = run.bench.sessions.tmp / "Elsewhere" / "Meetings";
    run.bench.settings->setOutputFolder(elsewhere.string());
    dropMemo(run.inbox, "Second memo.wav");
    ASSERT_TRUE(test::waitFor([&] { return run.environment->noteQueue()->pendingCount() == 1; }));
    ASSERT_TRUE(test::waitFor([&] { return !presenter.isFlushing(); }));
    test::awaitTask(presenter.reachability().recheck());
    ASSERT_TRUE(
        test::waitFor([&] { return run.environment->noteHistory()->recent(5).size() == 2; }));
    EXPECT_FALSE(fs::exists(elsewhere));
    shown = vaultAsShown(*run.environment, QStringLiteral("MissingOutputFolder"));
    EXPECT_EQ(shown.panelBanner,
              "The output folder " + elsewhere.string() + " doesn't exist. 1 note queued.");
    EXPECT_EQ(shown.homeChip, "Vault connected");
}

// A writer delivers a memo cut short; its note is written and recorded. While the whole
// recording, delivered under the memo's name, is being heard, the user renames that note, and
// nothing looks for it before the whole memo's note takes its place: Home lists that one note
// once, in the vault, counted once and found at the user's name, and the panel's last note
// follows it there.
TEST(WatchFolderImportHeadless, AWholeMemosNoteSwappedIntoARenamedNoteKeepsItsOneHistoryRecord) {
    RunningLaunch run;
    const fs::path vault = run.bench.sessions.vault;
    const fs::path writer = run.bench.sessions.tmp / "Writer";
    fs::create_directories(writer / "Out");
    dropMemo(writer / "Out", "Groceries.wav");
    const std::string whole = test::readTextFile(writer / "Out" / "Groceries.wav");
    const auto deliver = [&](const std::string& bytes) {
        test::writeTextFile(writer / "Groceries.wav", bytes);
        fs::rename(writer / "Groceries.wav", run.inbox / "Groceries.wav");
    };
    run.launch->start();
    ASSERT_TRUE(test::waitFor([&] { return run.launch->launchTaskFinished(); }));
    NoteHistoryStore& history = *run.environment->noteHistory();

    deliver(whole.substr(0, whole.size() / 2));
    ASSERT_TRUE(test::waitFor(
        [&] { return history.recent(5).size() == 1 && !fs::exists(run.inbox / "Groceries.wav"); }));
    ASSERT_EQ(test::notesIn(vault).size(), 1u);
    const fs::path shortNote = test::notesIn(vault).front();
    const std::string shortText = test::readTextFile(shortNote);
    const fs::path userPlace = vault / "Groceries (mine).md";

    const auto shortSha256 = WatchFileDigest::ofBytes(shortText)->hexadecimal();
    // The history has heard of the whole memo's note: its record followed it, or another was
    // added (the index's own changes are told by the same signal, so that alone says nothing).
    const auto heardOfTheWholeNote = [&] {
        const auto records = history.recent(5);
        return records.size() != 1 || records.front().sha256 != shortSha256;
    };
    run.bench.transcriber->holdCalls();
    // Whatever happens below, no import is left waiting for the test.
    const std::unique_ptr<void, std::function<void(void*)>> release(
        &run, [&run](void*) { run.bench.transcriber->allow(1000); });
    const int heard = run.bench.transcriber->calls;
    deliver(whole);
    WatchFolderBridge& watch = *run.environment->watchFolderCoordinator();
    ASSERT_TRUE(test::waitFor([&] { return watch.progress().isProcessing; }));
    fs::rename(shortNote, userPlace);
    run.bench.transcriber->allow(1);
    ASSERT_TRUE(test::waitFor(
        [&] { return heardOfTheWholeNote() && !fs::exists(run.inbox / "Groceries.wav"); }));
    ASSERT_EQ(run.bench.transcriber->calls, heard + 1);
    ASSERT_EQ(test::notesIn(vault), std::vector<fs::path>{userPlace});
    ASSERT_NE(test::readTextFile(userPlace), shortText) << "the whole memo's note is there";

    const auto records = history.recent(5);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().lastSeenURL,
              QUrl::fromLocalFile(QString::fromStdString(userPlace.string())));
    const VaultAsShown shown = vaultAsShown(*run.environment);
    EXPECT_EQ(shown.notesToOpen, 1);
    EXPECT_EQ(shown.notePlaces, std::vector<std::string>{});
    EXPECT_EQ(shown.weekLine, "This week: 0 meetings and 1 voice note became 1 note in your vault");
    EXPECT_EQ(run.environment->panelViewModel()->newestNoteURL(), userPlace);
}
} // namespace
} // namespace sorvel
