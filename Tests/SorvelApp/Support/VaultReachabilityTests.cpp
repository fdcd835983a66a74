/*
 * Checks when VaultReachability probes, when it reports, and how ProcMountInfoMonitor watches a
 * mount table. ManualMountChanges and ScriptedProbe put mount events, answers and the length of a
 * probe in the test's hands, and Monitor wires them together. Probes after construction run on
 * another thread, so the cases hold one on a latch, act meanwhile, then release it and wait.
 * Construction itself probes once, so the call counts start at 1 and the first probe caused by
 * polling is number 2.
 */
#include "SorvelApp/Support/ProcMountInfoMonitor.hpp"
#include "SorvelApp/Support/VaultReachability.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace sorvel {
namespace {

using test::awaitTask;
using test::waitFor;
using Result = VaultReachabilityResult;

// Mount changes the test announces itself.
class ManualMountChanges final : public MountChangeSource {
public:
    // Starting again replaces the callback and is counted, so a case can tell a restart from a
    // call that was ignored.
    void start(std::function<void()> onChange) override {
        onChange_ = std::move(onChange);
        ++starts;
    }
    void stop() override { onChange_ = nullptr; }
    // Does nothing before start() or after stop(), when no callback is held.
    void fire() {
        if (onChange_)
            onChange_();
    }
    bool active() const { return static_cast<bool>(onChange_); }
    int starts = 0;

private:
    std::function<void()> onChange_;
};

// A probe that answers what the test set, counts its calls and can be held on a latch.
class ScriptedProbe {
public:
    explicit ScriptedProbe(Result first) : result_(std::move(first)) {}
    // The returned function points back to this object, which must therefore outlive each probe
    // still running.
    VaultReachability::Probe probe() {
        return [this] {
            std::unique_lock lock(mutex_);
            // Counted before the wait, so a count of 2 tells a case that the second probe has
            // begun and may be sitting on the latch.
            ++calls_;
            // Waiting gives up the mutex, so set(), calls() and release() work while a probe is
            // held. The result is read afterwards, so a held probe answers with whatever was set
            // last.
            released_.wait(lock, [this] { return !held_; });
            return result_;
        };
    }
    void set(Result result) {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        // Notified after the lock is given up, so a woken probe can take the mutex straight away.
        released_.notify_all();
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    Result result_;
    bool held_ = false;
    int calls_ = 0;
};

// probe is declared before reachability and so is destroyed after it, as the probe function points
// into it.
struct Monitor {
    ScriptedProbe probe;
    int reachableCalls = 0;
    ManualMountChanges* mounts = nullptr;
    std::unique_ptr<VaultReachability> reachability;

    explicit Monitor(Result first) : probe(std::move(first)) {
        auto source = std::make_unique<ManualMountChanges>();
        // Taken before the source is moved away. The monitor owns it from then on, so the pointer
        // is good only as long as reachability lives.
        mounts = source.get();
        reachability = std::make_unique<VaultReachability>(
            probe.probe(), [this] { ++reachableCalls; }, std::move(source));
    }
    // Opens the latch before the members go, so a case that stops early at an ASSERT does not
    // leave a probe waiting for good.
    ~Monitor() { probe.release(); }
};

TEST(VaultReachability, ConstructionProbesOnceAndNeverCallsBack) {
    for (const Result& first : {Result::reachable(), Result::unreachable("gone")}) {
        Monitor m(first);
        EXPECT_EQ(m.probe.calls(), 1);
        EXPECT_EQ(m.reachability->state(), first);
        EXPECT_EQ(m.reachableCalls, 0);
        EXPECT_FALSE(m.reachability->isProbing());
    }
}

TEST(VaultReachability, OnlyTheWayBackToReachableCallsBack) {
    Monitor m(Result::unreachable("Vault missing."));
    // Attached after construction, so the first state is not among the changes counted.
    QSignalSpy changes(m.reachability.get(), &VaultReachability::stateChanged);
    struct Step {
        Result result;
        int changesAfter;
        int callbacksAfter;
    };
    const std::vector<Step> steps = {
        {Result::unreachable("Vault is read-only."), 1, 0}, // new reason: observers only
        {Result::unreachable("Vault is read-only."), 1, 0}, // same: nobody
        {Result::reachable(), 2, 1},                        // the edge
        {Result::reachable(), 2, 1},
        {Result::unreachable("Vault missing."), 3, 1},
        {Result::reachable(), 4, 2},
    };
    for (const auto& step : steps) {
        m.probe.set(step.result);
        awaitTask(m.reachability->recheck());
        EXPECT_EQ(m.reachability->state(), step.result);
        EXPECT_EQ(changes.count(), step.changesAfter);
        EXPECT_EQ(m.reachableCalls, step.callbacksAfter);
    }
}

TEST(VaultReachability, TicksAndMountEventsDuringAHeldProbeMergeIntoOneLaterProbe) {
    Monitor m(Result::unreachable("Vault missing."));
    int ticks = 0;
    // Counts ticks on the timer itself, since ticks that fall into a held probe leave the probe
    // count unchanged.
    QObject::connect(&m.reachability->pollTimer(), &QTimer::timeout, [&] { ++ticks; });
    // Must come after the monitor is built: the constructor waits for its own probe and would hang
    // on a closed latch.
    m.probe.hold();
    m.reachability->startPolling(0.01);
    ASSERT_TRUE(waitFor([&] { return m.probe.calls() == 2; }));
    m.mounts->fire();
    ASSERT_TRUE(waitFor([&] { return ticks >= 5; }));
    m.mounts->fire();
    // Polling stops while a probe is owed for the ticks and events gathered so far. That probe
    // still runs after the release.
    m.reachability->stopPolling();
    EXPECT_EQ(m.probe.calls(), 2); // only the held one so far
    EXPECT_TRUE(m.reachability->isProbing());

    m.probe.set(Result::reachable());
    m.probe.release();
    ASSERT_TRUE(waitFor([&] { return !m.reachability->isProbing(); }));
    // One from construction, the held one, and a single one for at least five ticks and two mount
    // events. The held probe already answers reachable, so the last brings no second callback.
    EXPECT_EQ(m.probe.calls(), 3);
    EXPECT_EQ(m.reachableCalls, 1);
}

TEST(VaultReachability, MountEventsProbeOnlyWhilePolling) {
    Monitor m(Result::unreachable("Vault missing."));
    m.mounts->fire();
    EXPECT_FALSE(m.reachability->isProbing());
    // An hour between ticks, so a probe in this case can come only from a mount event.
    m.reachability->startPolling(3600);
    m.reachability->startPolling(3600);
    EXPECT_TRUE(m.reachability->isPolling());
    // The second startPolling() starts the mount source again rather than leaving it as it was.
    EXPECT_EQ(m.mounts->starts, 2);
    m.probe.set(Result::reachable());
    m.mounts->fire();
    ASSERT_TRUE(waitFor([&] { return m.reachableCalls == 1; }));
    EXPECT_EQ(m.probe.calls(), 2);
    m.reachability->stopPolling();
    EXPECT_FALSE(m.reachability->isPolling());
    EXPECT_FALSE(m.mounts->active());
}

TEST(VaultReachability, ARecheckDuringAProbeWaitsForTheNextOne) {
    Monitor m(Result::unreachable("Vault missing."));
    m.probe.hold();
    m.reachability->startPolling(0.01);
    ASSERT_TRUE(waitFor([&] { return m.probe.calls() == 2; }));
    m.reachability->stopPolling();
    m.probe.set(Result::reachable());
    bool done = false;
    // Pointer and flag are passed as arguments, not captured: the lambda is gone at the end of
    // this statement, while arguments are kept in the coroutine's frame. A QCoro task runs at once
    // up to its first suspension, so the recheck is asked for before the latch opens.
    auto waiting = [](VaultReachability* r, bool* flag) -> QCoro::Task<> {
        co_await r->recheck();
        *flag = true;
    }(m.reachability.get(), &done);
    m.probe.release();
    ASSERT_TRUE(waitFor([&] { return done; }));
    // Construction, the held probe, and one more for the recheck, which does not settle for the
    // answer of a probe begun before it.
    EXPECT_EQ(m.probe.calls(), 3);
    EXPECT_TRUE(m.reachability->state().isReachable());
}

TEST(ProcMountInfoMonitor, ReportsAMountInAnotherProcessesNamespace) {
    test::TemporaryDirectory tmp("mounts");
    const auto pidFile = tmp / "pid";
    const auto go = tmp / "go";
    const auto target = tmp / "target";
    std::filesystem::create_directories(target);
    // A shell in a mount namespace of its own mounts a tmpfs when told to.
    test::ChildProcess child(
        "exec unshare -rm sh -c 'echo $$ > " + pidFile.string() + "; while [ ! -e " + go.string() +
        " ]; do sleep 0.02; done; mount -t tmpfs none " + target.string() + " && exec sleep 600'");
    // The shell creates the file before the number is in it, so the wait is for a readable id, not
    // just for the file.
    ASSERT_TRUE(test::waitUntil([&] {
        std::ifstream in(pidFile);
        int pid = 0;
        return static_cast<bool>(in >> pid) && pid > 0;
    })) << "unshare could not make a user and mount namespace";
    std::ifstream in(pidFile);
    int pid = 0;
    in >> pid;

    ProcMountInfoMonitor monitor("/proc/" + std::to_string(pid) + "/mountinfo");
    int changes = 0;
    monitor.start([&] { ++changes; });
    ASSERT_TRUE(monitor.isWatching());
    // Written only once the monitor is watching, so the mount cannot slip by unseen.
    test::writeTextFile(go, "");
    // At least one, because the number of reports for a single mount is not fixed here.
    ASSERT_TRUE(waitFor([&] { return changes >= 1; }));
    monitor.stop();
    EXPECT_FALSE(monitor.isWatching());
}

TEST(ProcMountInfoMonitor, AMissingFileGivesNoCallbacks) {
    ProcMountInfoMonitor monitor("/proc/no-such-process/mountinfo");
    monitor.start([] {});
    EXPECT_FALSE(monitor.isWatching());
}

} // namespace
} // namespace sorvel

namespace sorvel {
namespace {

// A probe still running when the monitor goes away finishes on its own thread and posts nothing
// to the deleted monitor.
TEST(VaultReachability, AProbeEndingAfterTheMonitorIsGonePostsNothing) {
    ScriptedProbe probe(Result::reachable());
    // A marker of lifetime: the probe function gets the only share, so the weak pointer expires
    // when its last copy is destroyed.
    auto share = std::make_shared<int>(0);
    const std::weak_ptr<int> probeAlive = share;
    auto mounts = std::make_unique<ManualMountChanges>();
    ManualMountChanges* changes = mounts.get();
    auto reachability = std::make_unique<VaultReachability>(
        [inner = probe.probe(), share = std::move(share)] { return inner(); }, nullptr,
        std::move(mounts));
    reachability->startPolling(3600);
    probe.hold();
    changes->fire();
    ASSERT_TRUE(waitFor([&] { return probe.calls() == 2; }));
    // Destroyed while its probe is still on the latch, so the probe finishes with no monitor left.
    reachability.reset();
    probe.set(Result::unreachable("late"));
    probe.release();
    // The probe thread holds the last share of the probe until it has ended.
    ASSERT_TRUE(waitFor([&] { return probeAlive.expired(); }));
    // Lets any event posted by the late probe be delivered now, inside the case, where it would do
    // its harm visibly.
    QCoreApplication::processEvents();
}

} // namespace
} // namespace sorvel
