#include "SorvelApp/Feedback/WatchFolderSupervisor.hpp"

#include "AppSupport/HeldMountTable.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/WatchFolderPresenter.hpp"
#include "SorvelCore/VaultWriter/VaultPlace.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace sorvel::test {
namespace {

namespace fs = std::filesystem;

// The supervisor's own checks ask the vault place on a worker: while the share does not answer
// (a mount table that is a pipe answering only once the test releases it) the window goes on, a
// change of the settings is checked and its folder made meanwhile, and the answer of the older
// check, when it comes, no longer reaches the presenter.
TEST(WatchFolderSupervisorTest, TheVaultIsJudgedOffTheWindowAndOnlyTheLatestCheckCounts) {
    TemporaryDirectory disks("disks");
    test::HeldMountTable table(disks / "mountinfo");
    ASSERT_TRUE(table.made());
    auto place = std::make_shared<VaultPlace>(VaultPlace::Request{
        .memoryFile = disks / "vaults.json",
        .mounts = {.mountInfo = table.path(), .fstab = disks / "none", .mountUnitFolders = {}}});
    auto settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>(), place);
    // The vault folder is missing: a watch folder inside it waits, once the vault is judged.
    const fs::path vault = disks / "Vault";
    settings->setVaultPath(vault.string());
    settings->setWatchFolderEnabled(true);
    settings->setWatchFolderPath((vault / "_inbox" / "audio").string());
    WatchFolderPresenter presenter([] { return WatchFolderProgress::idle(); },
                                   [](const QString&, const QString&) {});
    WatchFolderSupervisor supervisor(settings);
    supervisor.attach(nullptr, &presenter);

    supervisor.followVault();
    bool ticked = false;
    QObject scope;
    QTimer::singleShot(0, &scope, [&ticked] { ticked = true; });
    EXPECT_TRUE(test::waitFor([&] { return ticked; })) << "the window goes on";
    EXPECT_EQ(presenter.waitingForVault(), WatchFolderPresenter::Waiting::no);

    // A folder outside the vault needs no judging: it is made while the vault's answer waits.
    const fs::path outside = disks / "Memos";
    settings->setWatchFolderPath(outside.string());
    EXPECT_TRUE(test::waitFor([&] { return fs::is_directory(outside); }));
    EXPECT_FALSE(fs::exists(vault));

    table.release();
    EXPECT_TRUE(
        test::waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
    EXPECT_EQ(presenter.waitingForVault(), WatchFolderPresenter::Waiting::no)
        << "the older answer is dropped";
    EXPECT_FALSE(table.heldTooLong()) << "the window waited for the share";

    // The latest check of the folder in the missing vault is told.
    settings->setWatchFolderPath((vault / "_inbox" / "audio").string());
    EXPECT_TRUE(test::waitFor([&] { return presenter.isWaitingForVault(); }));
    EXPECT_FALSE(fs::exists(vault)) << "nothing made in place of the vault";
}

// A memo whose first part was told as failed under its name in failed/ and is now heard whole
// with its rest: the presenter tells so, under that name. Other notes tell nothing of the kind.
TEST(WatchFolderSupervisorTest, ANoteOfAFirstPartToldAsFailedTellsThePresenterItIsWhole) {
    auto settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    std::vector<QString> wholeNotes;
    WatchFolderPresenter presenter([] { return WatchFolderProgress::idle(); },
                                   [](const QString&, const QString&) {}, nullptr,
                                   [&](const QString& line) { wholeNotes.push_back(line); });
    WatchFolderSupervisor supervisor(settings);
    supervisor.attach(nullptr, &presenter);
    presenter.reportFailure(QStringLiteral("memo-2.m4a"), QStringLiteral("Cut short."));

    supervisor.handleOutcome(WatchFileOutcome::processed("/vault/other.md"));
    EXPECT_TRUE(wholeNotes.empty());
    auto whole = WatchFileOutcome::processed("/vault/memo.md");
    whole.joinedPart = "/memos/failed/memo-2.m4a";
    supervisor.handleOutcome(whole);

    EXPECT_EQ(wholeNotes, std::vector<QString>{
                              QStringLiteral("memo-2.m4a is now one whole note with its rest")});
    EXPECT_EQ(presenter.failureBannerText(), std::nullopt);
}

} // namespace
} // namespace sorvel::test
