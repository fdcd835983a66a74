/*
 * Checks how callers asking for the same key share one download: they receive the same result or
 * error, late joiners get the latest progress, and the download stops once its last waiter gives
 * up. ScriptedDownload stands in for the real work and moves only when the test tells it to, so
 * each interleaving is arranged instead of hoped for. Tests wait on its run counter or on
 * waiterCount before the next step, because the callers run asynchronously. The last test covers
 * removing a progress callback while it is being called.
 */
#include "ModelTestSupport.hpp"

#include "SorvelCore/Support/CancellationError.hpp"
#include "SorvelCore/Transcriber/ModelDownloadCoordinator.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <thread>

using namespace sorvel;
using namespace sorvel::modeltest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A download the test drives step by step: it reports what it is told and ends when told. A
// stop request is noted, and the download then ends with CancellationError once let go.
class ScriptedDownload {
public:
    // The returned function keeps a pointer to this object, so the object must outlive the run.
    // Its state is never reset: after finish() a second run would end at once, so tests that
    // expect another run use a new object.
    ModelDownloadCoordinator::Operation operation(fs::path result) {
        return [this, result](const ProgressCallback& report, std::stop_token stop) {
            // Counted before anything can block, so a test that sees runs reach 1 knows the
            // download has started.
            runs.fetch_add(1);
            std::unique_lock guard(lock_);
            for (;;) {
                // This wait ends when there is work or when a stop is requested. Waiting with a
                // stop token is the reason for condition_variable_any, as the plain
                // condition_variable has no such overload.
                wake_.wait(guard, stop, [&] { return !pending_.empty() || finish_; });
                // Reached only through a stop request with nothing left to do. Queued fractions
                // and a finish take precedence over a stop.
                if (pending_.empty() && !finish_) {
                    stopped_ = true;
                    wake_.notify_all();
                    // This wait takes no stop token, because the stop is already requested and
                    // would end the wait at once. It holds the download in its ending phase for as
                    // long as the test wants.
                    wake_.wait(guard, [&] { return letStoppedEnd_; });
                    throw CancellationError();
                }
                while (!pending_.empty()) {
                    const double fraction = pending_.front();
                    pending_.erase(pending_.begin());
                    // The lock is released during the callback, so code running there, or a test
                    // asking stopped(), cannot block on it.
                    guard.unlock();
                    report(fraction);
                    guard.lock();
                    // Counted after the callback has returned; report() relies on this to know
                    // that the fraction was delivered.
                    ++reported_;
                }
                wake_.notify_all();
                // Checked after the queue is drained, so fractions queued before the finish are
                // still delivered.
                if (finish_) {
                    if (failure_)
                        std::rethrow_exception(failure_);
                    return result;
                }
            }
        };
    }
    // Reports the fraction and waits until every callback has received it.
    void report(double fraction) {
        std::unique_lock guard(lock_);
        // The target assumes that no other fraction is pending, so reports have to come one after
        // another. The call also needs a running download, or nothing would raise the count and it
        // would wait forever.
        const int target = reported_ + 1;
        pending_.push_back(fraction);
        wake_.notify_all();
        wake_.wait(guard, [&] { return reported_ >= target; });
    }
    // Ends the run with the given error, or with the result when there is none. The finish is
    // remembered, so it also works if the download is not waiting yet.
    void finish(std::exception_ptr failure = nullptr) {
        std::lock_guard guard(lock_);
        failure_ = failure;
        finish_ = true;
        wake_.notify_all();
    }
    // Whether the download has seen its stop request.
    bool stopped() {
        std::lock_guard guard(lock_);
        return stopped_;
    }
    // Lets a stopped download end.
    void letStoppedEnd() {
        std::lock_guard guard(lock_);
        letStoppedEnd_ = true;
        wake_.notify_all();
    }
    // Atomic and outside the lock, so tests can poll it while the download is busy.
    std::atomic<int> runs{0};

private:
    std::mutex lock_;
    std::condition_variable_any wake_;
    std::vector<double> pending_;
    int reported_ = 0;
    bool finish_ = false;
    bool stopped_ = false;
    bool letStoppedEnd_ = false;
    std::exception_ptr failure_;
};

// Collects fractions on whichever thread reports them while the test reads from its own, hence the
// lock and the copy returned by get(). The callback points to this object, which must outlive its
// use.
struct Fractions {
    std::mutex lock;
    std::vector<double> seen;
    ProgressCallback callback() {
        return [this](double f) {
            std::lock_guard guard(lock);
            seen.push_back(f);
        };
    }
    std::vector<double> get() {
        std::lock_guard guard(lock);
        return seen;
    }
};

} // namespace

TEST(ModelDownloadCoordinator, LateJoinerStartsFromTheLatestFractionAndSharesTheRun) {
    ModelDownloadCoordinator coordinator;
    ScriptedDownload download;
    Fractions first, second;
    auto a = runAsync([&] {
        return coordinator.resolve("k", first.callback(), download.operation("/models/tiny"));
    });
    ASSERT_TRUE(eventually([&] { return download.runs.load() == 1; }));
    download.report(0.1);
    download.report(0.4);
    // This operation would return "/other". Getting "/models/tiny" from b below shows that a
    // joiner's own operation is not run.
    auto b = runAsync(
        [&] { return coordinator.resolve("k", second.callback(), download.operation("/other")); });
    // Waiting for the first fraction proves that b has joined before 0.7 is reported. Its list
    // then has to be 0.4, the latest value at that time, followed by 0.7; the earlier 0.1 is not
    // replayed.
    ASSERT_TRUE(eventually([&] { return !second.get().empty(); }));
    download.report(0.7);
    // A third caller without a progress callback joins too.
    auto c =
        runAsync([&] { return coordinator.resolve("k", nullptr, download.operation("/third")); });
    // Without this wait the download could finish before c has joined, and c would start a second
    // run.
    ASSERT_TRUE(eventually([&] { return coordinator.waiterCount("k") == 3; }));
    download.finish();
    EXPECT_EQ(a.get(), "/models/tiny");
    EXPECT_EQ(b.get(), "/models/tiny");
    EXPECT_EQ(c.get(), "/models/tiny");
    EXPECT_EQ(download.runs.load(), 1);
    EXPECT_EQ(first.get(), (std::vector<double>{0.1, 0.4, 0.7}));
    EXPECT_EQ(second.get(), (std::vector<double>{0.4, 0.7}));

    // The entry is gone once the download ended: the next resolve runs again.
    ScriptedDownload again;
    auto d = runAsync([&] { return coordinator.resolve("k", nullptr, again.operation("/new")); });
    ASSERT_TRUE(eventually([&] { return again.runs.load() == 1; }));
    again.finish();
    EXPECT_EQ(d.get(), "/new");
    EXPECT_EQ(coordinator.waiterCount("k"), 0u);
}

TEST(ModelDownloadCoordinator, AFailureReachesEveryWaiterAndTheNextCallRunsAgain) {
    ModelDownloadCoordinator coordinator;
    ScriptedDownload download;
    auto a = runAsync([&] { return coordinator.resolve("k", nullptr, download.operation("/x")); });
    ASSERT_TRUE(eventually([&] { return download.runs.load() == 1; }));
    auto b = runAsync([&] { return coordinator.resolve("k", nullptr, download.operation("/x")); });
    ASSERT_TRUE(eventually([&] { return coordinator.waiterCount("k") == 2; }));
    download.finish(std::make_exception_ptr(std::runtime_error("server gone")));
    // Both callers must get the error itself, not just the one that started the run. ADD_FAILURE
    // does not leave the test, so the second waiter is still checked if the first goes wrong.
    for (auto* waiter : {&a, &b}) {
        try {
            waiter->get();
            ADD_FAILURE() << "expected the download's error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "server gone");
        }
    }
    EXPECT_EQ(download.runs.load(), 1);
    // A failure is not remembered for the key: the same key starts a new run and can succeed.
    ScriptedDownload retry;
    auto c = runAsync([&] { return coordinator.resolve("k", nullptr, retry.operation("/ok")); });
    ASSERT_TRUE(eventually([&] { return retry.runs.load() == 1; }));
    retry.finish();
    EXPECT_EQ(c.get(), "/ok");
}

TEST(ModelDownloadCoordinator, AWaiterThatGivesUpLeavesAtOnceWhileAnotherStillWaits) {
    ModelDownloadCoordinator coordinator;
    ScriptedDownload download;
    std::stop_source stop;
    Fractions cancelled;
    // The caller that gives up here is the one that started the download, so the run must not
    // depend on its starter's stop token.
    auto a = runAsync([&] {
        return coordinator.resolve("k", cancelled.callback(), download.operation("/m"),
                                   stop.get_token());
    });
    ASSERT_TRUE(eventually([&] { return download.runs.load() == 1; }));
    // Reported before b joins and before a leaves, so it is the one fraction a should have seen at
    // the end.
    download.report(0.2);
    auto b = runAsync([&] { return coordinator.resolve("k", nullptr, download.operation("/m")); });
    ASSERT_TRUE(eventually([&] { return coordinator.waiterCount("k") == 2; }));
    stop.request_stop();
    // The download is not finished: the first caller leaves without waiting for it.
    EXPECT_THROW(a.get(), CancellationError);
    // The waiter is already taken off the count when its call throws, with no need to poll.
    EXPECT_EQ(coordinator.waiterCount("k"), 1u);
    download.report(0.5); // the download was not stopped; the one who left hears nothing
    download.finish();
    EXPECT_EQ(b.get(), "/m");
    EXPECT_FALSE(download.stopped());
    EXPECT_EQ(cancelled.get(), (std::vector<double>{0.2}));
}

TEST(ModelDownloadCoordinator, TheLastWaiterGivingUpStopsTheDownloadAndWaitsForItsEnd) {
    ModelDownloadCoordinator coordinator;
    ScriptedDownload download;
    std::stop_source stop;
    auto a = runAsync([&] {
        return coordinator.resolve("k", nullptr, download.operation("/m"), stop.get_token());
    });
    ASSERT_TRUE(eventually([&] { return download.runs.load() == 1; }));
    download.report(0.3);
    stop.request_stop();
    // From here the download has seen the stop but is held before its end, which is the state the
    // checks below need.
    ASSERT_TRUE(eventually([&] { return download.stopped(); }));
    // Until the stopped download has cleaned up, neither the caller nor a newcomer goes on.
    ScriptedDownload fresh;
    std::stop_source newcomerStop;
    auto b = runAsync([&] {
        return coordinator.resolve("k", nullptr, fresh.operation("/fresh"),
                                   newcomerStop.get_token());
    });
    // a cannot return before letStoppedEnd(), so a slow machine does not make this check fail; the
    // 50 ms only give a wrong early return time to show up.
    EXPECT_EQ(a.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(fresh.runs.load(), 0) << "a fresh download started beside the ending one";

    download.letStoppedEnd();
    EXPECT_THROW(a.get(), CancellationError);
    // The newcomer was neither refused nor attached to the dying run: once that has ended, its own
    // operation starts under the same key.
    ASSERT_TRUE(eventually([&] { return fresh.runs.load() == 1; }));
    EXPECT_EQ(download.runs.load(), 1);
    fresh.finish();
    EXPECT_EQ(b.get(), "/fresh");
    EXPECT_EQ(coordinator.waiterCount("k"), 0u);
}

TEST(ModelDownloadCoordinator, ANewcomerMayGiveUpWaitingForAStoppedDownloadToEnd) {
    ModelDownloadCoordinator coordinator;
    ScriptedDownload download;
    std::stop_source stop;
    auto a = runAsync([&] {
        return coordinator.resolve("k", nullptr, download.operation("/m"), stop.get_token());
    });
    ASSERT_TRUE(eventually([&] { return download.runs.load() == 1; }));
    stop.request_stop();
    ASSERT_TRUE(eventually([&] { return download.stopped(); }));
    ScriptedDownload fresh;
    std::stop_source newcomerStop;
    auto b = runAsync([&] {
        return coordinator.resolve("k", nullptr, fresh.operation("/fresh"),
                                   newcomerStop.get_token());
    });
    newcomerStop.request_stop();
    // The old download has not been let go yet, so only the newcomer's own stop can have ended
    // this wait.
    EXPECT_THROW(b.get(), CancellationError);
    EXPECT_EQ(fresh.runs.load(), 0);
    // The first caller still has to wait for its download to end, so it is released only now,
    // after the newcomer has left.
    download.letStoppedEnd();
    EXPECT_THROW(a.get(), CancellationError);
}

TEST(ModelDownloadCoordinator, DifferentKeysRunIndependently) {
    ModelDownloadCoordinator coordinator;
    ScriptedDownload one, two;
    Fractions onProgressOne, onProgressTwo;
    auto a = runAsync(
        [&] { return coordinator.resolve("one", onProgressOne.callback(), one.operation("/1")); });
    auto b = runAsync(
        [&] { return coordinator.resolve("two", onProgressTwo.callback(), two.operation("/2")); });
    ASSERT_TRUE(eventually([&] { return one.runs.load() == 1 && two.runs.load() == 1; }));
    one.report(0.25);
    two.report(0.75);
    // The second key finishes first, on purpose: its caller returns while the other is still
    // waiting, which a shared queue or state would prevent.
    two.finish();
    EXPECT_EQ(b.get(), "/2");
    EXPECT_EQ(a.wait_for(20ms), std::future_status::timeout);
    one.finish();
    EXPECT_EQ(a.get(), "/1");
    EXPECT_EQ(onProgressOne.get(), (std::vector<double>{0.25}));
    EXPECT_EQ(onProgressTwo.get(), (std::vector<double>{0.75}));
}

TEST(ModelDownloadProgress, NoCallbackRunsAfterRemoveReturns) {
    ModelDownloadProgress progress;
    std::atomic<bool> removed{false};
    std::atomic<int> lateCalls{0};
    std::atomic<bool> inCallback{false};
    // The sleep keeps the callback busy while the test calls remove. If remove returned early,
    // removed would be set during those 30 ms and the check after the sleep would count a late
    // call.
    const auto token = progress.add([&](double) {
        inCallback = true;
        std::this_thread::sleep_for(30ms);
        if (removed)
            lateCalls.fetch_add(1);
    });
    auto reporter = runAsync([&] { progress.report(0.5); });
    // Makes sure that the callback is already running, so remove really meets a call in progress.
    ASSERT_TRUE(eventually([&] { return inCallback.load(); }));
    progress.remove(token); // waits for the call in progress
    removed = true;
    // Waits for the reporting thread before lateCalls is read, so its callback has had the chance
    // to count.
    reporter.get();
    // With the callback gone, this report must reach nobody; a call here would find removed set
    // and raise the count.
    progress.report(0.6);
    EXPECT_EQ(lateCalls.load(), 0);
    // A token without a callback is harmless to remove.
    progress.remove(progress.add(nullptr));
    progress.remove(12345);
}
