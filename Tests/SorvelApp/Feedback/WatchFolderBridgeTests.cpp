/*
 * Tests how the bridge divides work between the GUI thread and its workers. A scan hands each file
 * to the processor on a worker, but only after a preparation that runs on the GUI thread, and
 * results come back there as callbacks and progress. Scripted parts replace the audio processor
 * and the monitor, so the tests can see what was called and when. The last test delays the answer
 * about the watched folder to show that starts may overlap and that the newest one wins.
 */
#include "AppSupport/HeldMountTable.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Feedback/WatchFolderBridge.hpp"
#include "SorvelApp/Feedback/WatchFolderSupervisor.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/VaultWriter/VaultPlace.hpp"
#include "SorvelCore/WatchFolder/FakeWatchFolderMonitor.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace sorvel {
namespace {

// Answers each file from a script and records, per call, whether the GUI side had finished its
// preparation for it.
class ScriptedProcessor : public WatchFileProcessing {
public:
    // Runs on a worker, so the lock guards both lists. It creates no note: for a good file it only
    // returns the path one would have, and bad.m4a is the single name that fails.
    WatchFileOutcome process(const std::filesystem::path& file, const WatchFolderLedger&,
                             std::stop_token) override {
        std::lock_guard lock(mutex);
        files.push_back(file.filename().string());
        // The value at the moment of the call shows the order: 1 means the preparation had
        // finished before, 0 that the worker ran ahead of it.
        preparedWhenCalled.push_back(prepared.load());
        if (file.filename() == "bad.m4a") {
            // As the real processor does, a failed file leaves the folder.
            std::filesystem::remove(file);
            return WatchFileOutcome::error("The file is damaged.");
        }
        return WatchFileOutcome::processed(file.parent_path() / "note.md");
    }
    std::mutex mutex;
    std::vector<std::string> files;
    std::vector<int> preparedWhenCalled;
    // Atomic, as the GUI thread raises it while a worker may read it outside any common lock.
    std::atomic<int> prepared{0};
};

struct Fixture {
    test::TemporaryDirectory folder{"watch"};
    // Shared with the bridge, so a test can still read what was processed after the configuration
    // has been handed over.
    std::shared_ptr<ScriptedProcessor> processor = std::make_shared<ScriptedProcessor>();

    // Each call builds a new ledger and monitor but reuses the processor. The folder's lambda
    // copies the path, as it may run on a worker. With no stability interval and a sleep that
    // returns at once, a scan needs no real waiting time.
    WatchFolderCoordinator::Configuration configuration() {
        return {.processor = processor,
                .ledger = std::make_shared<WatchFolderLedger>(folder.path() / "ledger"),
                .monitor = std::make_shared<FakeWatchFolderMonitor>(),
                .folder = [path = folder.path()] { return std::optional(path); },
                .isPaused = {},
                .stabilityIntervalSeconds = 0,
                .sleep = [](std::chrono::nanoseconds, std::stop_token) {}};
    }
};

// Suspends once before it counts itself as done. A bridge that only started the preparation and
// did not await it would let the worker read 0.
QCoro::Task<> prepareOnGuiThread(ScriptedProcessor* processor, std::vector<bool>* onGuiThread) {
    onGuiThread->push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    processor->prepared.fetch_add(1);
}

// Takes one failing and one good file through the bridge and checks thread, order and delivery.
TEST(WatchFolderBridgeTestHeadless, scansOnAWorkerAndDeliversEverythingOnTheGuiThread) {
    Fixture fixture;
    test::writeTextFile(fixture.folder.path() / "bad.m4a", "x");
    std::vector<bool> preparedOnGuiThread;
    std::vector<WatchFolderFailure> failures;
    int notes = 0;
    auto workers = std::make_shared<BackgroundWorkers>();
    WatchFolderBridge bridge(
        fixture.configuration(),
        {.beforeProcessing =
             [&] { return prepareOnGuiThread(fixture.processor.get(), &preparedOnGuiThread); },
         .onFailure = [&](const WatchFolderFailure& failure) { failures.push_back(failure); },
         .onNoteProcessed = [&](const WatchFileOutcome&) { ++notes; }},
        workers);
    std::vector<WatchFolderProgress> seen;
    // Stores a copy at each change, as the progress has moved on by the time the test looks.
    QObject::connect(&bridge, &WatchFolderBridge::progressChanged,
                     [&] { seen.push_back(bridge.progress()); });

    test::awaitTask(bridge.scan());
    // The end of the scan and the delivery of the failure are separate events, so the callback is
    // waited for.
    ASSERT_TRUE(test::waitFor([&] { return !failures.empty(); }));
    EXPECT_EQ(preparedOnGuiThread, std::vector<bool>{true});
    EXPECT_EQ(fixture.processor->preparedWhenCalled, std::vector<int>{1})
        << "the worker waits for the GUI thread's preparation";
    ASSERT_TRUE(bridge.lastFailure().has_value());
    EXPECT_EQ(bridge.lastFailure()->reason, "The file is damaged.");
    // Progress also ends on its own; the next file is added only once the bridge is idle again.
    ASSERT_TRUE(test::waitFor([&] { return !bridge.progress().isProcessing; }));
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.front().isProcessing);
    EXPECT_EQ(seen.front().currentFileName, "bad.m4a");

    test::writeTextFile(fixture.folder.path() / "good.m4a", "x");
    test::awaitTask(bridge.resume());
    ASSERT_TRUE(test::waitFor([&] { return notes == 1; }));
    // Still one failure: bad.m4a left the folder in the first scan, so the second found only
    // good.m4a.
    EXPECT_EQ(failures.size(), 1u);
}

// A paused scan must end without touching the file and without marking it as done, so the scan
// after the pause still picks it up. The bridge also works here with no callbacks set.
TEST(WatchFolderBridgeTestHeadless, pausedCopyStopsTheScan) {
    Fixture fixture;
    test::writeTextFile(fixture.folder.path() / "good.m4a", "x");
    WatchFolderBridge bridge(fixture.configuration(), {}, std::make_shared<BackgroundWorkers>());
    bridge.setPaused(true);
    EXPECT_TRUE(bridge.isPaused());
    test::awaitTask(bridge.scan());
    EXPECT_TRUE(fixture.processor->files.empty());
    bridge.setPaused(false);
    test::awaitTask(bridge.scan());
    EXPECT_EQ(fixture.processor->files, std::vector<std::string>{"good.m4a"});
}

// A preparation that ends only when the test opens the gate.
QCoro::Task<> preparationHeldBy(QFuture<void> gate, bool* started, bool* finished) {
    *started = true;
    co_await gate;
    *finished = true;
}

TEST(WatchFolderBridgeTestHeadless, stoppingTheWorkersEndsAScanWaitingForItsPreparation) {
    Fixture fixture;
    test::writeTextFile(fixture.folder.path() / "good.m4a", "x");
    // Started but not finished, so its future holds the preparation until the test calls finish.
    QPromise<void> gate;
    gate.start();
    bool started = false;
    bool finished = false;
    auto workers = std::make_shared<BackgroundWorkers>();
    WatchFolderBridge bridge(
        fixture.configuration(),
        {.beforeProcessing = [&] { return preparationHeldBy(gate.future(), &started, &finished); }},
        workers);
    QCoro::Task<> scanning = bridge.scan();
    EXPECT_TRUE(test::waitFor([&] { return started; }));

    // The quit, while the preparation still waits (at quit it would never end).
    workers->requestStop();
    // A timeout is remembered instead of ending the test here, because the gate must still be
    // opened: the held preparation has pointers to local variables of this test.
    bool scanEnded = true;
    try {
        test::awaitTask(std::move(scanning));
    } catch (const test::AwaitTimeout&) {
        scanEnded = false;
    }
    gate.finish();
    // Waited for before the variables go out of scope, since the preparation writes to finished
    // even though its scan is over.
    EXPECT_TRUE(test::waitFor([&] { return finished; }));

    EXPECT_TRUE(scanEnded) << "the scan still waited for the preparation";
    EXPECT_TRUE(fixture.processor->files.empty());
    // Stopped for good: a later scan hands nothing on either.
    test::awaitTask(bridge.scan());
    // The file is still in the folder and the gate is open, so only the stopped workers can keep
    // it from the processor.
    EXPECT_TRUE(fixture.processor->files.empty());
}

// Starting the monitor asks the folder on a worker, as judging the vault may wait for a share
// (here a mount table that answers only once the test releases it): the window goes on, and the
// answer of a start overtaken by a later one starts nothing.
TEST(WatchFolderBridgeTestHeadless, TheFolderIsAskedOffTheWindowAndOnlyTheLatestStartCounts) {
    namespace fs = std::filesystem;
    test::TemporaryDirectory disks("bridge-vault");
    test::HeldMountTable table(disks / "mountinfo");
    ASSERT_TRUE(table.made());
    // The place reads its mounts from the held table, so judging a path in the vault blocks until
    // the table is released.
    auto place = std::make_shared<VaultPlace>(VaultPlace::Request{
        .memoryFile = disks / "vaults.json",
        .mounts = {.mountInfo = table.path(), .fstab = disks / "none", .mountUnitFolders = {}}});
    const fs::path vault = disks / "Vault";
    const fs::path inbox = vault / "_inbox" / "audio";
    const fs::path outside = disks / "Memos";
    fs::create_directories(inbox);
    fs::create_directories(outside);
    // The watch folder's settings, as the worker reads them.
    struct Watched {
        // The test changes the settings while a worker may be reading them, so both sides take
        // this lock and see switch and path as a pair.
        std::mutex mutex;
        bool enabled = true;
        std::string path;
        std::atomic<int> asked{0};
    } watched;
    watched.path = inbox.string();
    Fixture fixture;
    auto monitor = std::make_shared<FakeWatchFolderMonitor>();
    auto configuration = fixture.configuration();
    configuration.monitor = monitor;
    // Refers to watched but holds the place and the vault path itself, as it runs on a worker.
    configuration.folder = [&watched, place, vault] {
        bool enabled = false;
        std::string path;
        {
            std::lock_guard lock(watched.mutex);
            enabled = watched.enabled;
            path = watched.path;
        }
        // Counted after the settings were copied and before the slow judgement. Once asked is 1,
        // the first start has its old values, and a later change cannot alter its answer.
        watched.asked.fetch_add(1);
        return WatchFolderSupervisor::monitoredFolder(enabled, path, vault.string(), place.get());
    };
    const auto change = [&watched](bool enabled, const fs::path& path) {
        std::lock_guard lock(watched.mutex);
        watched.enabled = enabled;
        watched.path = path.string();
    };
    WatchFolderBridge bridge(std::move(configuration), {}, std::make_shared<BackgroundWorkers>());

    // The inbox lies in the vault: its answer waits for the mount table.
    QCoro::Task<> first = bridge.startMonitoring();
    ASSERT_TRUE(test::waitFor([&] { return watched.asked.load() == 1; }));
    bool ticked = false;
    QObject scope;
    // A zero timer fires only if the event loop runs, so it shows that the GUI thread is not the
    // one waiting for the table.
    QTimer::singleShot(0, &scope, [&ticked] { ticked = true; });
    EXPECT_TRUE(test::waitFor([&] { return ticked; })) << "the window goes on";
    EXPECT_EQ(monitor->startCallCount, 0);

    // Turned off meanwhile: the restart answers at once with nothing to watch.
    change(false, inbox);
    bridge.stopMonitoring();
    test::awaitTask(bridge.startMonitoring());
    EXPECT_EQ(monitor->startCallCount, 0);

    table.release();
    // The first start now gets its folder, the inbox, but a later start has replaced it. The
    // answer is dropped, even though that later start had nothing to watch.
    test::awaitTask(std::move(first));
    EXPECT_EQ(monitor->startCallCount, 0) << "the older answer started the monitor";
    EXPECT_FALSE(monitor->isRunning);
    EXPECT_FALSE(table.heldTooLong()) << "the window waited for the share";

    // The latest start's answer is the one that counts.
    change(true, outside);
    bridge.stopMonitoring();
    test::awaitTask(bridge.startMonitoring());
    // The fake counts over the whole test, so 1 means that neither of the two earlier starts
    // reached the monitor.
    EXPECT_EQ(monitor->startCallCount, 1);
    EXPECT_EQ(monitor->startedFolder, outside);
    EXPECT_TRUE(monitor->isRunning);
}

} // namespace
} // namespace sorvel
