// The coordinator's own decisions, with a scripted processor and monitor and real files in a
// real folder: which files go in which order, the waits, the pause, the passes, the progress
// values and the failures it reports.

#include "SorvelCore/Support/FolderLock.hpp"
#include "SorvelCore/WatchFolder/FakeWatchFolderMonitor.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchFileLock.hpp"
#include "SorvelCore/WatchFolder/WatchFolderCoordinator.hpp"
#include "WatchImportScene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// Answers per file name (processed by default) and logs every call among the other events.
class ScriptedProcessor final : public WatchFileProcessing {
public:
    explicit ScriptedProcessor(std::function<void(const std::string&)> log)
        : log_(std::move(log)) {}

    WatchFileOutcome process(const std::filesystem::path& file, const WatchFolderLedger&,
                             std::stop_token stop) override {
        const auto name = file.filename().string();
        log_("process " + name);
        if (during)
            during(file);
        if (holding)
            holding(stop);
        const auto found = outcomes.find(name);
        return found != outcomes.end() ? found->second : WatchFileOutcome::processed(file);
    }

    std::map<std::string, WatchFileOutcome> outcomes;
    std::function<void(const std::filesystem::path&)> during;
    // Given the call's stop token, as a long transcription or summary would watch it.
    std::function<void(std::stop_token)> holding;

private:
    std::function<void(const std::string&)> log_;
};

std::string describe(const WatchFolderProgress& p) {
    return std::string("(") + (p.isProcessing ? "true" : "false") + ", " +
           p.currentFileName.value_or("-") + ", " + std::to_string(p.remaining) + ")";
}

struct CoordinatorTest : ::testing::Test {
    TemporaryDirectory tmp{"coordinator"};
    std::filesystem::path folder = tmp / "Watch";
    std::shared_ptr<WatchFolderLedger> ledger = std::make_shared<WatchFolderLedger>(tmp / "ledger");
    std::mutex mutex;
    std::vector<std::string> events;
    std::shared_ptr<ScriptedProcessor> processor =
        std::make_shared<ScriptedProcessor>([this](const std::string& e) { log(e); });
    std::shared_ptr<FakeWatchFolderMonitor> monitor = std::make_shared<FakeWatchFolderMonitor>();
    std::optional<std::filesystem::path> configuredFolder = folder;
    std::atomic<bool> paused = false;
    std::vector<std::chrono::nanoseconds> sleeps;
    // The manual clock the fixture's sleeps move on.
    std::chrono::nanoseconds now{0};

    void log(const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    std::vector<std::string> loggedEvents() {
        std::lock_guard lock(mutex);
        return events;
    }

    void SetUp() override { std::filesystem::create_directories(folder); }

    WatchFolderCoordinator::Configuration configuration(double interval = 0) {
        return {.processor = processor,
                .ledger = ledger,
                .monitor = monitor,
                .folder = [this] { return configuredFolder; },
                .isPaused = [this] { return paused.load(); },
                .stabilityIntervalSeconds = interval,
                .sleep =
                    [this](std::chrono::nanoseconds d, std::stop_token) {
                        sleeps.push_back(d);
                        now += d;
                        log("sleep");
                    },
                .clock = [this] { return now; },
                .log = [this](const std::string& line) { log("log " + line); }};
    }

    // Logs progress values and the hooks into `events`.
    void observe(WatchFolderCoordinator& coordinator) {
        coordinator.setOnProgressChange(
            [this](const WatchFolderProgress& p) { log("progress " + describe(p)); });
        coordinator.setBeforeProcessing([this] { log("before"); });
        coordinator.setOnFailure([this](const WatchFolderFailure& f) {
            log("failure " + f.file.filename().string() + ": " + f.reason);
        });
        coordinator.setOnNoteProcessed(
            [this](const WatchFileOutcome& o) { log("note " + o.description()); });
    }

    std::filesystem::path drop(const std::string& name, std::time_t mtime) {
        const auto file = folder / name;
        writeTextFile(file, "audio of " + name);
        setModificationTime(file, mtime);
        return file;
    }
};

TEST_F(CoordinatorTest, ABatchRunsOldestFirstWithProgressAndHooksInOrder) {
    drop("b.m4a", 1772700200);
    drop("c.m4a", 1772700300);
    drop("a.m4a", 1772700100);
    drop("notes.txt", 1772700000); // not audio
    WatchFolderCoordinator coordinator(configuration());
    observe(coordinator);

    coordinator.scan();

    EXPECT_EQ(loggedEvents(),
              (std::vector<std::string>{"progress (true, a.m4a, 2)", "before", "process a.m4a",
                                        "note processed(" + (folder / "a.m4a").string() + ")",
                                        "progress (true, b.m4a, 1)", "before", "process b.m4a",
                                        "note processed(" + (folder / "b.m4a").string() + ")",
                                        "progress (true, c.m4a, 0)", "before", "process c.m4a",
                                        "note processed(" + (folder / "c.m4a").string() + ")",
                                        "progress (false, -, 0)"}));
    EXPECT_EQ(coordinator.progress(), WatchFolderProgress::idle());
    // Discovery recorded each file before it was handed on.
    EXPECT_EQ(ledger->entry(folder / "a.m4a")->state, WatchLedgerState::discovered);
    EXPECT_FALSE(ledger->entry(folder / "notes.txt"));
}

TEST_F(CoordinatorTest, FilesOfTheSameTimeKeepTheListingOrder) {
    for (const auto* name : {"k.m4a", "b.m4a", "x.m4a", "a.m4a", "m.m4a"})
        drop(name, 1772700100);
    drop("z-older.m4a", 1772700000);
    std::vector<std::string> expected{"process z-older.m4a"};
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != "z-older.m4a")
            expected.push_back("process " + entry.path().filename().string());
    WatchFolderCoordinator coordinator(configuration());

    coordinator.scan();

    EXPECT_EQ(loggedEvents(), expected);
}

TEST_F(CoordinatorTest, FilesWithUnreadableTimesSortFirst) {
    drop("new.m4a", 1772700200);
    drop("old.m4a", 1772700100);
    drop("odd.m4a", 1772700300);
    auto config = configuration();
    // Stable for the test (both snapshots agree), but its time is unknown at sort time.
    int oddReads = 0;
    config.attributes = [&](const std::filesystem::path& file) -> std::optional<FileSnapshot> {
        if (file.filename() == "odd.m4a" && ++oddReads > 2)
            return std::nullopt;
        return FileStability::liveAttributes(file);
    };
    WatchFolderCoordinator coordinator(config);

    coordinator.scan();

    const auto processed = loggedEvents();
    EXPECT_EQ(processed,
              (std::vector<std::string>{"process odd.m4a", "process old.m4a", "process new.m4a"}));
}

TEST_F(CoordinatorTest, AChangingFileWaitsAnIntervalAndIsTakenOnceTwoSnapshotsAgree) {
    const auto file = drop("growing.m4a", 1772700100);
    auto config = configuration(1.5);
    int reads = 0;
    // Grows at every read until the fifth.
    config.attributes = [&](const std::filesystem::path&) -> std::optional<FileSnapshot> {
        ++reads;
        return FileSnapshot{.sizeBytes = std::min(reads, 5), .mtime = {1772700100, 0}};
    };
    WatchFolderCoordinator coordinator(config);
    EXPECT_EQ(coordinator.stabilityIntervalNanoseconds(), 1'500'000'000u);
    observe(coordinator);

    coordinator.scan();

    // Pass 1 (reads 1,2) and pass 2 (3,4) see growth; from pass 3 (5,6) on it agrees, and it
    // was written in place: it rests 8 intervals (12 s) from read 5 at 6 s, so passes 3 to 6
    // (second looks at 7.5, 10.5, 13.5 and 16.5 s) wait and pass 7 (19.5 s) takes it.
    std::vector<std::string> expected;
    for (int pass = 1; pass <= 6; ++pass)
        expected.insert(expected.end(), {"sleep", "progress (false, -, 0)", "sleep"});
    expected.insert(expected.end(),
                    {"sleep", "progress (true, growing.m4a, 0)", "before", "process growing.m4a",
                     "note processed(" + file.string() + ")", "progress (false, -, 0)"});
    EXPECT_EQ(loggedEvents(), expected);
    EXPECT_EQ(sleeps, std::vector<std::chrono::nanoseconds>(13, 1500ms));
}

TEST_F(CoordinatorTest, OnePassWaitsOneIntervalForAllItsFilesTogether) {
    for (int i = 0; i < 40; ++i)
        drop("memo " + std::to_string(i) + ".m4a", 1772700100 + i);
    drop("growing.m4a", 1772700000);
    auto config = configuration(2);
    // Every sleep moves the manual clock on; a snapshot says when it was taken.
    std::map<std::string, std::vector<std::chrono::nanoseconds>> takenAt;
    config.sleep = [&](std::chrono::nanoseconds d, std::stop_token) {
        sleeps.push_back(d);
        now += d;
    };
    int growth = 0;
    config.attributes = [&](const std::filesystem::path& file) -> std::optional<FileSnapshot> {
        takenAt[file.filename().string()].push_back(now);
        if (file.filename() == "growing.m4a")
            return FileSnapshot{.sizeBytes = std::min(++growth, 2), .mtime = {1772700000, 0}};
        return FileStability::liveAttributes(file);
    };
    std::optional<std::chrono::nanoseconds> firstFileAt;
    processor->during = [&](const std::filesystem::path&) {
        if (!firstFileAt)
            firstFileAt = now;
        paused = true; // one file is enough: the rest stay for a later pass
    };
    WatchFolderCoordinator coordinator(config);

    coordinator.scan();

    // One interval before the first file, whatever the number of candidates. The growing file
    // (changed at the first pass's second look, 2 s) then rests 8 intervals: passes of two
    // intervals each until its second look at 18 s.
    ASSERT_TRUE(firstFileAt);
    EXPECT_EQ(*firstFileAt, 2s);
    EXPECT_EQ(sleeps, std::vector<std::chrono::nanoseconds>(9, 2s));
    // Each stable file's two snapshots lie exactly one interval apart.
    for (int i = 0; i < 40; ++i) {
        const auto& times = takenAt["memo " + std::to_string(i) + ".m4a"];
        ASSERT_GE(times.size(), 2u);
        EXPECT_EQ(times[1] - times[0], 2s);
    }
    EXPECT_EQ(loggedEvents(), std::vector<std::string>{"process memo 0.m4a"});
}

TEST_F(CoordinatorTest, IntervalsOfZeroOrLessNeverWait) {
    for (const double interval : {0.0, -3.0, std::nan("")}) {
        sleeps.clear();
        drop("memo.m4a", 1772700100);
        WatchFolderCoordinator coordinator(configuration(interval));
        EXPECT_EQ(coordinator.stabilityIntervalNanoseconds(), 0u);
        coordinator.scan();
        EXPECT_TRUE(sleeps.empty());
    }
}

TEST_F(CoordinatorTest, APauseBeforeTheBatchKeepsEveryFileUntilResume) {
    drop("a.m4a", 1772700100);
    drop("b.m4a", 1772700200);
    drop("c.m4a", 1772700300);
    WatchFolderCoordinator coordinator(configuration());
    observe(coordinator);
    paused = true;

    coordinator.scan();
    EXPECT_EQ(loggedEvents(), std::vector<std::string>{"progress (false, -, 3)"});
    EXPECT_EQ(coordinator.progress(), (WatchFolderProgress{false, std::nullopt, 3}));

    paused = false;
    coordinator.resume();
    const auto all = loggedEvents();
    std::vector<std::string> processed;
    for (const auto& e : all)
        if (e.rfind("process ", 0) == 0)
            processed.push_back(e);
    EXPECT_EQ(processed,
              (std::vector<std::string>{"process a.m4a", "process b.m4a", "process c.m4a"}));
    EXPECT_EQ(all.back(), "progress (false, -, 0)");
}

TEST_F(CoordinatorTest, APauseDuringAFileLetsItFinishAndStopsTheRest) {
    drop("a.m4a", 1772700100);
    drop("b.m4a", 1772700200);
    drop("c.m4a", 1772700300);
    processor->during = [this](const std::filesystem::path&) { paused = true; };
    WatchFolderCoordinator coordinator(configuration());
    observe(coordinator);

    coordinator.scan();

    const auto all = loggedEvents();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const auto& e) { return e.rfind("process ", 0) == 0; }),
              1);
    EXPECT_EQ(all.back(), "progress (false, -, 2)");
    EXPECT_EQ(coordinator.progress(), (WatchFolderProgress{false, std::nullopt, 2}));
}

TEST_F(CoordinatorTest, ScansRequestedDuringAPassAddExactlyOneMorePass) {
    drop("a.m4a", 1772700100);
    WatchFolderCoordinator coordinator(configuration());
    observe(coordinator);
    int calls = 0;
    processor->during = [&](const std::filesystem::path&) {
        // From other threads, as the monitor and the owner would: each returns at once.
        if (++calls == 1)
            for (int i = 0; i < 3; ++i)
                std::thread([&] { coordinator.scan(); }).join();
    };

    coordinator.scan();

    const auto all = loggedEvents();
    // The scripted processor leaves the file in the folder, so each pass offers it again: one
    // pass asked for, one more for the three requests, and no third.
    EXPECT_EQ(std::count(all.begin(), all.end(), "process a.m4a"), 2);
    EXPECT_EQ(std::count(all.begin(), all.end(), "progress (false, -, 0)"), 2);
}

// The waits of a coordinator's sleep, each lasting until the test ends it.
class ManualWaits {
public:
    void sleep(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        const int turn = ++started_;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return ended_ >= turn; });
    }
    // Waits until the n-th wait has begun.
    bool begun(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 90s, [&] { return started_ >= n; });
    }
    void endOne() {
        std::lock_guard lock(mutex_);
        ++ended_;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int started_ = 0;
    int ended_ = 0;
};

TEST_F(CoordinatorTest, WorkLockedByAnotherHolderIsTakenOverOnceItLetsGo) {
    const auto a = drop("a.m4a", 1772700100);
    drop("b.m4a", 1772700200);
    const std::string fileBusy = "log [WatchFolderCoordinator] Another process is importing " +
                                 a.string() + "; it is left to that process.";
    const std::string folderBusy =
        "log [WatchFolderCoordinator] Another process is importing the watch folder " +
        folder.string() + "; its files are left to that process.";
    struct Case {
        const char* holder;
        std::function<std::shared_ptr<void>()> hold;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"a file",
         [&]() -> std::shared_ptr<void> {
             // Another process would hold it; a second open file description conflicts the same.
             auto held = WatchFileLock::tryLock(a);
             EXPECT_TRUE(std::holds_alternative<WatchFileLock>(held));
             return std::make_shared<WatchFileLock::Attempt>(std::move(held));
         },
         // Said once; the other file goes on; each retry waits the shortest retry time.
         {fileBusy, "process b.m4a", "wait 500ms", "process b.m4a", "wait 500ms", "process a.m4a",
          "process b.m4a"}},
        {"the folder",
         [&]() -> std::shared_ptr<void> {
             auto held = FolderLock::tryLock(folder);
             EXPECT_TRUE(held);
             return std::make_shared<std::optional<FolderLock>>(std::move(held));
         },
         {folderBusy, "wait 500ms", "wait 500ms", "process a.m4a", "process b.m4a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holder);
        {
            std::lock_guard lock(mutex);
            events.clear();
        }
        ledger = std::make_shared<WatchFolderLedger>(tmp / "ledger" / c.holder);
        ManualWaits waits;
        auto config = configuration();
        config.sleep = [&](std::chrono::nanoseconds d, std::stop_token stop) {
            log("wait " + std::to_string(d / 1ms) + "ms");
            waits.sleep(std::move(stop));
        };
        {
            WatchFolderCoordinator coordinator(config);
            auto held = c.hold();
            coordinator.scan();
            EXPECT_FALSE(ledger->entry(a)); // nothing recorded for a file someone else works on
            // No change and no scan from here on: only the coordinator's own retries.
            ASSERT_TRUE(waits.begun(1));
            waits.endOne(); // still held: the retry finds it so and tries again later
            ASSERT_TRUE(waits.begun(2));
            held.reset();
            waits.endOne();
            ASSERT_TRUE(waitUntil([&] { return loggedEvents().size() >= c.expected.size(); }));
        } // no retry is left waiting: one would have said so
        EXPECT_EQ(loggedEvents(), c.expected);
    }
}

TEST_F(CoordinatorTest, OutcomesBecomeFailuresAsTheTableSays) {
    drop("a.m4a", 1772700100);
    drop("b.m4a", 1772700200);
    drop("c.m4a", 1772700300);
    drop("d.m4a", 1772700400);
    drop("e.m4a", 1772700500);
    drop("f.ogg", 1772700600);
    processor->outcomes["a.m4a"] = WatchFileOutcome::failedPreserved(folder / "failed" / "a-2.m4a");
    // The reason the processor gave is the one told, as the sidecar beside the audio says it.
    processor->outcomes["f.ogg"] = WatchFileOutcome::failedPreserved(
        folder / "failed" / "f.ogg", "Could not decode ogg/opus file f.ogg: corruptContainer(x)");
    processor->outcomes["b.m4a"] = WatchFileOutcome::error("Could not write it");
    processor->outcomes["c.m4a"] = WatchFileOutcome::skippedAlreadyProcessed();
    processor->outcomes["d.m4a"] = WatchFileOutcome::queued("note.md");
    processor->outcomes["e.m4a"] =
        WatchFileOutcome::cleanupPending(tmp / "Vault" / "note.md", {folder / "e.m4a"});
    WatchFolderCoordinator coordinator(configuration());
    observe(coordinator);

    coordinator.scan();

    std::vector<std::string> reported;
    for (const auto& e : loggedEvents())
        if (e.rfind("failure ", 0) == 0 || e.rfind("note ", 0) == 0)
            reported.push_back(e);
    EXPECT_EQ(reported, (std::vector<std::string>{
                            "failure a-2.m4a: No transcript could be produced",
                            "failure b.m4a: Could not write it", "note queued(note.md)",
                            "note cleanupPending(" + (tmp / "Vault" / "note.md").string() + ", [" +
                                (folder / "e.m4a").string() + "])",
                            "failure f.ogg: Could not decode ogg/opus file f.ogg: "
                            "corruptContainer(x)"}));
    EXPECT_EQ(coordinator.lastFailure(),
              (WatchFolderFailure{folder / "failed" / "f.ogg",
                                  "Could not decode ogg/opus file f.ogg: corruptContainer(x)"}));

    // The same failure on the next scan is reported again.
    events.clear();
    coordinator.scan();
    const auto again = loggedEvents();
    EXPECT_EQ(std::count(again.begin(), again.end(), "failure b.m4a: Could not write it"), 1);
}

TEST_F(CoordinatorTest, WithoutAFolderNothingRunsAndNothingIsReported) {
    configuredFolder.reset();
    drop("a.m4a", 1772700100);
    WatchFolderCoordinator coordinator(configuration());
    observe(coordinator);

    coordinator.startMonitoring();
    coordinator.scan();

    EXPECT_TRUE(loggedEvents().empty());
    EXPECT_EQ(monitor->startCallCount, 0);
    EXPECT_FALSE(coordinator.lastFailure());
}

TEST_F(CoordinatorTest, AMissingFolderGivesAnEmptyPassAndNoFailure) {
    configuredFolder = tmp / "Nowhere";
    WatchFolderCoordinator coordinator(configuration());
    observe(coordinator);
    coordinator.scan();
    EXPECT_EQ(loggedEvents(), std::vector<std::string>{"progress (false, -, 0)"});
    EXPECT_FALSE(coordinator.lastFailure());
}

TEST_F(CoordinatorTest, MonitoringStartsOnceStopsOnceAndReportsARefusal) {
    {
        WatchFolderCoordinator coordinator(configuration());
        coordinator.stopMonitoring(); // nothing running: nothing happens
        EXPECT_FALSE(monitor->isRunning);
        coordinator.startMonitoring();
        coordinator.startMonitoring();
        EXPECT_EQ(monitor->startCallCount, 1);
        EXPECT_EQ(monitor->startedFolder, folder);
        EXPECT_TRUE(monitor->isRunning);
        coordinator.stopMonitoring();
        EXPECT_FALSE(monitor->isRunning);
        coordinator.startMonitoring();
        EXPECT_EQ(monitor->startCallCount, 2);
    }
    EXPECT_FALSE(monitor->isRunning); // the coordinator stops what it started

    monitor = std::make_shared<FakeWatchFolderMonitor>();
    monitor->startResult = false;
    WatchFolderCoordinator coordinator(configuration());
    observe(coordinator);
    coordinator.startMonitoring();
    const WatchFolderFailure expected{folder, "Live watch-folder monitoring could not start; files "
                                              "will be picked up at the next launch, settings "
                                              "change, or vault reconnect."};
    EXPECT_EQ(coordinator.lastFailure(), expected);
    EXPECT_EQ(loggedEvents(), std::vector<std::string>{"failure Watch: " + expected.reason});
    coordinator.startMonitoring(); // tries again
    EXPECT_EQ(monitor->startCallCount, 2);
}

TEST_F(CoordinatorTest, AChangeQueuesAScanOnTheCoordinatorsOwnThread) {
    drop("a.m4a", 1772700100);
    std::atomic<std::thread::id> scanThread{};
    processor->during = [&](const std::filesystem::path&) {
        scanThread = std::this_thread::get_id();
    };
    WatchFolderCoordinator coordinator(configuration());
    coordinator.startMonitoring();

    monitor->fireChange();

    ASSERT_TRUE(waitUntil([&] { return scanThread.load() != std::thread::id{}; }));
    EXPECT_NE(scanThread.load(), std::this_thread::get_id());
}

TEST_F(CoordinatorTest, AStopReachesTheFileInHandAndNoOtherFileStarts) {
    drop("a.m4a", 1772700100);
    drop("b.m4a", 1772700200);
    std::mutex heldMutex;
    std::condition_variable_any heldChanged;
    bool entered = false;
    bool sawStop = false;
    processor->holding = [&](std::stop_token stop) {
        std::unique_lock lock(heldMutex);
        entered = true;
        heldChanged.notify_all();
        // Bounded, so a token that never stops fails the case instead of hanging it.
        heldChanged.wait_for(lock, stop, 60s, [] { return false; });
        sawStop = stop.stop_requested();
    };
    WatchFolderCoordinator coordinator(configuration());
    std::thread scanning([&] { coordinator.scan(); });
    bool reached = false;
    {
        std::unique_lock lock(heldMutex);
        reached = heldChanged.wait_for(lock, 60s, [&] { return entered; });
    }

    coordinator.requestStop();
    scanning.join();

    ASSERT_TRUE(reached);
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(loggedEvents(), std::vector<std::string>{"process a.m4a"});
    // Stopped for good: a later scan leaves the remaining file where it is.
    coordinator.scan();
    EXPECT_EQ(loggedEvents(), std::vector<std::string>{"process a.m4a"});
    EXPECT_TRUE(std::filesystem::exists(folder / "b.m4a"));
}

TEST_F(CoordinatorTest, DestructionEndsAWaitAtOnce) {
    drop("growing.m4a", 1772700100);
    auto config = configuration(3600);
    config.sleep = WatchFolderCoordinator::defaultSleep();
    std::atomic<int> reads = 0;
    config.attributes = [&](const std::filesystem::path&) -> std::optional<FileSnapshot> {
        return FileSnapshot{.sizeBytes = ++reads, .mtime = {}};
    };
    auto coordinator = std::make_unique<WatchFolderCoordinator>(config);
    coordinator->startMonitoring();
    monitor->fireChange();
    // The scan has taken its first snapshot and now waits an hour for the second.
    ASSERT_TRUE(waitUntil([&] { return reads.load() >= 1; }));

    const auto start = std::chrono::steady_clock::now();
    coordinator.reset();

    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_EQ(reads.load(), 2); // the interrupted wait counted as finished; no further pass
    EXPECT_TRUE(loggedEvents().empty());
}

} // namespace

TEST_F(CoordinatorTest, AFileWrittenInPlaceIsImportedOnceItRestedAndEachPauseDoublesTheRest) {
    // Interval 10 s (long beside the real time a loaded machine takes between writing the file
    // and looking at it), so a file written in place rests 80 s before its import. A writer
    // that closes between parts adds 100 bytes at the given seconds: each change after the file
    // lay still doubles the rest (160 s, then 320 s), so the one import is of the whole file. A
    // file renamed into the folder whole goes after the two snapshots alone.
    struct Row {
        const char* name;
        std::map<long, std::size_t> parts;
        bool renamedInWhole;
        std::size_t importedBytes;
        long earliest; // the first second at which the import may come
    };
    const std::vector<Row> rows{
        {"written once", {}, false, 100, 80},
        {"parts at 30 s and 90 s", {{30, 100}, {90, 100}}, false, 300, 90 + 320},
        {"renamed in whole", {}, true, 100, 10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        now = std::chrono::nanoseconds{0};
        const auto file = folder / "memo.mp3";
        writeTextFile(file, std::string(100, 'a'));
        auto parts = row.parts;
        std::vector<std::pair<long, std::uintmax_t>> imports;
        processor->during = [&](const std::filesystem::path& item) {
            imports.emplace_back(now.count() / 1'000'000'000, std::filesystem::file_size(item));
            std::filesystem::remove(item);
        };
        auto config = configuration(10.0);
        config.sleep = [&](std::chrono::nanoseconds d, std::stop_token) {
            now += d;
            const auto part = parts.find(now.count() / 1'000'000'000);
            if (part == parts.end())
                return;
            std::ofstream(file, std::ios::app) << std::string(part->second, 'b');
            parts.erase(part);
        };
        monitor->renamedInWhole.clear();
        if (row.renamedInWhole)
            monitor->renamedInWhole.insert(file);
        WatchFolderCoordinator coordinator(config);
        coordinator.startMonitoring();

        coordinator.scan();

        ASSERT_EQ(imports.size(), 1u) << testing::PrintToString(imports);
        EXPECT_EQ(imports[0].second, row.importedBytes);
        // Passes are two intervals apart at most.
        EXPECT_GE(imports[0].first, row.earliest);
        EXPECT_LE(imports[0].first, row.earliest + 20);
        coordinator.stopMonitoring();
    }
}

TEST_F(CoordinatorTest, AFileRestsAsLongAsItHasEarnedOrItsContainerSaysItIsStillArriving) {
    using namespace std::chrono_literals;
    // An m4a with its media but not yet its index, as a recorder leaves it between parts.
    const std::string indexToCome = std::string("\0\0\0\x14"
                                                "ftypM4A \0\0\0\0M4A ",
                                                20) +
                                    std::string("\0\0\0\x10"
                                                "mdat",
                                                8) +
                                    std::string(8, '\1');
    const struct {
        const char* situation;
        std::string bytes;
        std::optional<double> earnedSeconds; // kept with the record by an earlier run
        std::chrono::nanoseconds notBefore;
        std::chrono::nanoseconds before;
    } rows[] = {
        // Written in place just now: 8 intervals of 2 s.
        {"a finished file", "audio of memo", std::nullopt, 14s, 22s},
        // The doubled rest of a writer that paused, earned before a restart.
        {"a rest earned before a restart", "audio of memo", 40.0, 38s, 46s},
        // The longest rest, 32 intervals.
        {"an m4a whose index is to come", indexToCome, std::nullopt, 62s, 70s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        const auto file = folder / "memo.m4a";
        writeTextFile(file, row.bytes);
        setModificationTime(file, std::time(nullptr));
        if (row.earnedSeconds)
            ledger->recordRest(file, *row.earnedSeconds);
        now = 0s;
        std::optional<std::chrono::nanoseconds> takenAt;
        processor->during = [&](const std::filesystem::path&) { takenAt = now; };
        {
            WatchFolderCoordinator coordinator(configuration(2));
            coordinator.scan();
        }
        ASSERT_TRUE(takenAt);
        EXPECT_GE(*takenAt, row.notBefore) << takenAt->count();
        EXPECT_LT(*takenAt, row.before) << takenAt->count();
        std::filesystem::remove(file);
        std::filesystem::remove_all(tmp / "ledger");
    }
}

TEST_F(CoordinatorTest, TheLongerRestAWriterThatPausesEarnsIsKeptWithItsRecord) {
    using namespace std::chrono_literals;
    const auto file = drop("memo.m4a", std::time(nullptr));
    auto config = configuration(2);
    int reads = 0;
    // Lies still for a pass, then grows once: a writer that came back. Its time is read once: a
    // second passing between two reads would be a second change.
    const std::time_t written = std::time(nullptr);
    config.attributes = [&](const std::filesystem::path&) -> std::optional<FileSnapshot> {
        ++reads;
        return FileSnapshot{.sizeBytes = reads < 4 ? 1 : 2, .mtime = {written, 0}};
    };
    std::optional<double> keptSeconds;
    processor->during = [&](const std::filesystem::path& taken) {
        const auto record = ledger->entry(taken);
        keptSeconds = record ? record->restSeconds : std::nullopt;
    };
    WatchFolderCoordinator coordinator(config);

    coordinator.scan();

    ASSERT_TRUE(keptSeconds) << "the doubled rest is not kept";
    EXPECT_DOUBLE_EQ(*keptSeconds, 32.0);
    EXPECT_GE(now, 32s);
    EXPECT_EQ(std::count(events.begin(), events.end(), "process memo.m4a"), 1);
    (void)file;
}
