#include "SorvelCore/WatchFolder/FakeWatchFolderMonitor.hpp"
#include "SorvelCore/WatchFolder/InotifyWatchFolderMonitor.hpp"
#include "WatchFolderTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;
using Clock = std::chrono::steady_clock;

namespace {

// Counts change notifications and remembers when each arrived.
class ChangeLog {
public:
    WatchFolderMonitoring::ChangeHandler handler() {
        return [this] {
            std::lock_guard guard(mutex_);
            times_.push_back(Clock::now());
        };
    }
    std::size_t count() {
        std::lock_guard guard(mutex_);
        return times_.size();
    }
    Clock::time_point at(std::size_t index) {
        std::lock_guard guard(mutex_);
        return times_.at(index);
    }
    bool waitForCount(std::size_t n) {
        return waitUntil([&] { return count() >= n; });
    }

private:
    std::mutex mutex_;
    std::vector<Clock::time_point> times_;
};

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// A notification that belongs to an event at `cause` arrives one latency window later; one
// that arrives sooner belonged to an earlier window.
constexpr double windowLowerBound = InotifyWatchFolderMonitor::latencySeconds - 0.05;

struct MonitorFixture : ::testing::Test {
    TemporaryDirectory tmp{"monitor"};
    std::filesystem::path folder = tmp / "Watch";
    InotifyWatchFolderMonitor monitor;
    ChangeLog log;

    void SetUp() override { std::filesystem::create_directory(folder); }

    // Drops a file and waits for the notification it alone causes.
    void expectOwnWindowFor(const std::string& name, std::size_t expectedCount) {
        const auto cause = Clock::now();
        writeTextFile(folder / name, "x");
        ASSERT_TRUE(log.waitForCount(expectedCount)) << name;
        EXPECT_EQ(log.count(), expectedCount) << name;
        EXPECT_GE(secondsBetween(cause, log.at(expectedCount - 1)), windowLowerBound) << name;
    }
};

} // namespace

TEST_F(MonitorFixture, TenFilesInOneWindowGiveOneNotification) {
    ASSERT_TRUE(monitor.start(folder, log.handler()));
    const auto first = Clock::now();
    for (int i = 0; i < 10; ++i) {
        writeTextFile(folder / ("memo-" + std::to_string(i) + ".m4a"), "audio");
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // paces the writer
    }
    ASSERT_TRUE(log.waitForCount(1));
    EXPECT_GE(secondsBetween(first, log.at(0)), windowLowerBound);
    // Had the ten files opened a second window, the marker would fall into it.
    expectOwnWindowFor("marker.m4a", 2);
}

TEST_F(MonitorFixture, NothingBeforeStartAndNothingAfterStop) {
    writeTextFile(folder / "before.m4a", "audio");
    ASSERT_TRUE(monitor.start(folder, log.handler()));
    expectOwnWindowFor("after-start.m4a", 1);

    monitor.stop();
    writeTextFile(folder / "after-stop.m4a", "audio");
    ChangeLog second;
    ASSERT_TRUE(monitor.start(folder, second.handler()));
    writeTextFile(folder / "restarted.m4a", "audio");
    ASSERT_TRUE(second.waitForCount(1));
    EXPECT_EQ(log.count(), 1u);
}

TEST_F(MonitorFixture, TellsWhichFilesAWriterStillHasOpen) {
    // Held before start: the monitor never saw it written.
    const auto early = folder / "early.mp3";
    const int earlyWriter = ::open(early.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(earlyWriter, 0);
    ASSERT_EQ(::write(earlyWriter, "ab", 2), 2);
    ASSERT_TRUE(monitor.start(folder, log.handler()));
    EXPECT_FALSE(monitor.isOpenForWriting(early));
    // Written after start: known from that write on, with no wait for the reader thread.
    ASSERT_EQ(::write(earlyWriter, "cd", 2), 2);
    EXPECT_TRUE(monitor.isOpenForWriting(early));
    EXPECT_TRUE(monitor.isOpenForWriting(folder.string() + "/./early.mp3"));
    ::close(earlyWriter);
    EXPECT_FALSE(monitor.isOpenForWriting(early));
    // The events the answer read are still reported as a change.
    ASSERT_TRUE(log.waitForCount(1));

    // Opened for writing but not yet written: nothing tells.
    const auto memo = folder / "memo.mp3";
    const int writer = ::open(memo.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(writer, 0);
    EXPECT_FALSE(monitor.isOpenForWriting(memo));
    ASSERT_EQ(::write(writer, "ab", 2), 2);
    EXPECT_TRUE(monitor.isOpenForWriting(memo));
    // A reader coming and going closes nothing of the writer's.
    ::close(::open(memo.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(monitor.isOpenForWriting(memo));

    // Moved within the folder: the old name has no writer, the new one has once it is written.
    const auto moved = folder / "moved.mp3";
    std::filesystem::rename(memo, moved);
    EXPECT_FALSE(monitor.isOpenForWriting(memo));
    EXPECT_FALSE(monitor.isOpenForWriting(moved));
    ASSERT_EQ(::write(writer, "cd", 2), 2);
    EXPECT_TRUE(monitor.isOpenForWriting(moved));
    // Deleted while held: nothing is left to be written under the name.
    std::filesystem::remove(moved);
    EXPECT_FALSE(monitor.isOpenForWriting(moved));
    ::close(writer);

    // Only the watched folder's own files count.
    const auto outside = tmp / "outside.mp3";
    const int outsider = ::open(outside.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(outsider, 0);
    ASSERT_EQ(::write(outsider, "ab", 2), 2);
    EXPECT_FALSE(monitor.isOpenForWriting(outside));
    ::close(outsider);

    const int held = ::open(early.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::write(held, "ef", 2), 2);
    monitor.stop();
    EXPECT_FALSE(monitor.isOpenForWriting(early)) << "a stopped monitor knows nothing";
    ::close(held);
}

TEST_F(MonitorFixture, TellsWhichFilesWereRenamedInWholeAndNotWrittenSince) {
    ASSERT_TRUE(monitor.start(folder, log.handler()));
    const auto download = tmp / "memo.mp3.part";
    const auto memo = folder / "memo.mp3";
    writeTextFile(download, "ID3 all of it");
    std::filesystem::rename(download, memo);
    EXPECT_TRUE(monitor.arrivedWhole(memo));
    EXPECT_FALSE(monitor.isOpenForWriting(memo));
    // Appended to afterwards: more may come.
    std::ofstream(memo, std::ios::app) << "more";
    EXPECT_FALSE(monitor.arrivedWhole(memo));

    // Written in place, or renamed within the folder from such a file, or moved away.
    const auto copied = folder / "copied.mp3";
    writeTextFile(copied, "ID3");
    EXPECT_FALSE(monitor.arrivedWhole(copied));
    const auto renamed = folder / "renamed.mp3";
    std::filesystem::rename(memo, renamed);
    EXPECT_TRUE(monitor.arrivedWhole(renamed)) << "a rename within the folder is a move in";
    std::filesystem::rename(renamed, tmp / "away.mp3");
    EXPECT_FALSE(monitor.arrivedWhole(renamed));
}

TEST_F(MonitorFixture, SecondStartKeepsTheRunningWatchAndItsHandler) {
    ChangeLog other;
    ASSERT_TRUE(monitor.start(folder, log.handler()));
    EXPECT_TRUE(monitor.start(tmp.path(), other.handler()));
    expectOwnWindowFor("memo.m4a", 1);
    EXPECT_EQ(other.count(), 0u);
}

TEST_F(MonitorFixture, StopIsIdempotentAndStartCanMoveToAnotherFolder) {
    monitor.stop();
    ASSERT_TRUE(monitor.start(folder, log.handler()));
    monitor.stop();
    monitor.stop();
    const auto other = tmp / "Other";
    std::filesystem::create_directory(other);
    ChangeLog otherLog;
    ASSERT_TRUE(monitor.start(other, otherLog.handler()));
    writeTextFile(folder / "old-folder.m4a", "audio");
    writeTextFile(other / "new-folder.m4a", "audio");
    ASSERT_TRUE(otherLog.waitForCount(1));
    EXPECT_EQ(log.count(), 0u);
}

TEST_F(MonitorFixture, FolderRemovedOrMovedAwayAndMadeAgainIsStillWatched) {
    const std::vector<std::pair<std::string, std::function<void()>>> removals{
        {"deleted", [&] { std::filesystem::remove_all(folder); }},
        {"moved away", [&] { std::filesystem::rename(folder, tmp / "Moved"); }},
    };
    for (const auto& [name, remove] : removals) {
        SCOPED_TRACE(name);
        InotifyWatchFolderMonitor subject;
        ChangeLog changes;
        std::filesystem::remove_all(tmp / "Moved");
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(subject.start(folder, changes.handler()));
        writeTextFile(folder / "inside.m4a", "audio");
        remove();
        ASSERT_TRUE(changes.waitForCount(1)); // the folder went away
        if (std::filesystem::exists(tmp / "Moved"))
            writeTextFile(tmp / "Moved" / "elsewhere.m4a", "audio");
        std::filesystem::create_directory(folder);
        ASSERT_TRUE(changes.waitForCount(2)); // watched again
        const auto cause = Clock::now();
        writeTextFile(folder / "new.m4a", "audio");
        ASSERT_TRUE(changes.waitForCount(3));
        EXPECT_GE(secondsBetween(cause, changes.at(2)), windowLowerBound);
        subject.stop();
        EXPECT_EQ(changes.count(), 3u);
    }
}

TEST_F(MonitorFixture, FolderMissingAtStartIsReportedAndWatchedOnceItExists) {
    const auto missing = tmp / "Later";
    ASSERT_TRUE(monitor.start(missing, log.handler()));
    ASSERT_TRUE(log.waitForCount(1));
    std::filesystem::create_directory(missing);
    ASSERT_TRUE(log.waitForCount(2));
    writeTextFile(missing / "memo.m4a", "audio");
    ASSERT_TRUE(log.waitForCount(3));
}

TEST_F(MonitorFixture, StopFromTheHandlerReturns) {
    std::atomic<bool> stopReturned{false};
    ASSERT_TRUE(monitor.start(folder, [&] {
        monitor.stop();
        stopReturned = true;
    }));
    writeTextFile(folder / "memo.m4a", "audio");
    ASSERT_TRUE(waitUntil([&] { return stopReturned.load(); }));
    // Stopped for real: a new start runs a new watch.
    ASSERT_TRUE(monitor.start(folder, log.handler()));
    expectOwnWindowFor("again.m4a", 1);
}

// The sanitizers' own checks need file descriptors, which this child has none of.
TEST_F(MonitorFixture, StartFailsWhenInotifyCannotBeHadNoSanitize) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit none{.rlim_cur = 0, .rlim_max = 0};
        ::setrlimit(RLIMIT_NOFILE, &none);
        InotifyWatchFolderMonitor limited;
        const bool started = limited.start(folder, [] {});
        ::_exit(started ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "start answered true without an inotify descriptor";
}

TEST(FakeWatchFolderMonitor, RecordsCallsAndFiresTheStoredHandler) {
    FakeWatchFolderMonitor fake;
    int fired = 0;
    EXPECT_TRUE(fake.start("/watch", [&] { ++fired; }));
    EXPECT_TRUE(fake.isRunning);
    EXPECT_EQ(fake.startCallCount, 1);
    EXPECT_EQ(fake.startedFolder, std::filesystem::path("/watch"));
    fake.fireChange();
    EXPECT_EQ(fired, 1);

    fake.stop();
    EXPECT_FALSE(fake.isRunning);
    fake.fireChange(); // the handler stays stored
    EXPECT_EQ(fired, 2);

    fake.startResult = false;
    int other = 0;
    EXPECT_FALSE(fake.start("/elsewhere", [&] { ++other; }));
    EXPECT_EQ(fake.startCallCount, 2);
    EXPECT_EQ(fake.startedFolder, std::filesystem::path("/elsewhere"));
    EXPECT_FALSE(fake.isRunning);
    fake.fireChange();
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(other, 0);
}
