// The residency chain: steps run one after another on the workers, each reading the wish when it
// runs, and a failed load is dropped.
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/ThreadLatch.hpp"
#include "SorvelApp/Dictation/DictationResidencyCoordinator.hpp"
#include "SorvelCore/Dictation/DictationTranscribing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvel {
namespace {

// Records loads and unloads, and notices when two of them overlap.
class RecordingTranscriber : public DictationTranscribing {
public:
    std::string transcribeToText(const std::filesystem::path&, std::stop_token) override {
        return {};
    }
    void prewarm(std::stop_token) override {
        // Recorded before the throw, so a failed load still counts as an attempt in calls().
        enter("load");
        if (failLoads)
            throw std::runtime_error("no model");
    }
    void release() override { enter("unload"); }

    // Returns a copy made under the lock, because steps append from worker threads while the test
    // reads.
    std::vector<std::string> calls() const {
        const std::lock_guard lock(m_lock);
        return m_calls;
    }

    // Set by the test and read on a worker, hence atomic.
    std::atomic<bool> failLoads = false;
    std::atomic<bool> overlapped = false;

private:
    void enter(const char* what) {
        // exchange() returns the previous value. If one call has set the flag and a second arrives
        // before it is cleared, the second gets true back and marks the overlap.
        if (m_busy.exchange(true))
            overlapped = true;
        {
            const std::lock_guard lock(m_lock);
            m_calls.emplace_back(what);
        }
        m_busy = false;
    }

    // Mutable so that the const calls() can lock it.
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::atomic<bool> m_busy = false;
};

TEST(DictationResidencyCoordinatorTest, ABurstRunsInOrderAndTheLastStepHasTheLatestWish) {
    auto transcriber = std::make_shared<RecordingTranscriber>();
    BackgroundWorkers workers;
    // desiredWarm captures this by reference, so a step that asks later sees the value of that
    // moment, not the one from when it was queued.
    bool warm = true;
    DictationResidencyCoordinator coordinator(
        {.transcriber = transcriber, .workers = workers, .desiredWarm = [&] { return warm; }});
    int workStateCalls = 0;
    coordinator.onWorkStateChanged = [&] { ++workStateCalls; };

    coordinator.apply();
    coordinator.apply();
    coordinator.apply();
    // The step that has already started counts as pending too, together with the two waiting
    // behind it.
    EXPECT_EQ(coordinator.pendingCount(), 3);
    EXPECT_TRUE(coordinator.isWorking());
    warm = false; // the wish changes before the steps run
    test::awaitTask(coordinator.waitForInFlight());

    EXPECT_EQ(coordinator.pendingCount(), 0);
    // Three calls as the steps are queued and three as they end, so a listener hears of both edges
    // of the work state.
    EXPECT_EQ(workStateCalls, 6);
    EXPECT_FALSE(transcriber->overlapped);
    // The first step starts at once and still saw the old wish; the later two waited.
    EXPECT_EQ(transcriber->calls(), (std::vector<std::string>{"load", "unload", "unload"}));
}

// With a prepare function a warm step runs that and leaves prewarm() alone. Without one it calls
// prewarm(), whose exception must end the step without reaching the waiter.
TEST(DictationResidencyCoordinatorTest, PrepareReplacesThePrewarmAndFailuresAreDropped) {
    auto transcriber = std::make_shared<RecordingTranscriber>();
    transcriber->failLoads = true;
    BackgroundWorkers workers;
    int prepared = 0;
    DictationResidencyCoordinator withPrepare({.transcriber = transcriber,
                                               .workers = workers,
                                               .desiredWarm = [] { return true; },
                                               .prepare = [&]() -> QCoro::Task<> {
                                                   ++prepared;
                                                   co_return;
                                               }});
    withPrepare.apply();
    test::awaitTask(withPrepare.waitForInFlight());
    EXPECT_EQ(prepared, 1);
    // Loads are set to fail here, but an attempt would have left "load" in the list, so an empty
    // list proves that prewarm() was not called.
    EXPECT_TRUE(transcriber->calls().empty());

    DictationResidencyCoordinator plain(
        {.transcriber = transcriber, .workers = workers, .desiredWarm = [] { return true; }});
    plain.apply();
    test::awaitTask(plain.waitForInFlight());
    // A single entry shows that the failed load isn't tried again, and the step still leaves the
    // queue, so isWorking() turns false.
    EXPECT_EQ(transcriber->calls(), std::vector<std::string>{"load"});
    EXPECT_FALSE(plain.isWorking());
}

// Blocks its load until the test lets it go.
class HeldTranscriber : public DictationTranscribing {
public:
    std::string transcribeToText(const std::filesystem::path&, std::stop_token) override {
        return {};
    }
    // Keeps the step inside its load on the worker, which gives the test time to destroy the
    // coordinator.
    void prewarm(std::stop_token) override { latch.hold(); }
    void release() override {}

    test::ThreadLatch latch;
};

TEST(DictationResidencyCoordinatorTest, AStepThatEndsAfterItsCoordinatorWentTouchesNothing) {
    auto transcriber = std::make_shared<HeldTranscriber>();
    BackgroundWorkers workers;
    int workStateCalls = 0;
    // The coordinator lives in storage the test keeps, so that a write into it after it is
    // gone shows as changed bytes instead of passing unseen.
    alignas(DictationResidencyCoordinator)
        std::array<std::byte, sizeof(DictationResidencyCoordinator)>
            storage{};
    // Placement new leaves the storage with the test, so the destructor is called by hand further
    // down and there is no delete.
    auto* coordinator = new (storage.data()) DictationResidencyCoordinator(
        {.transcriber = transcriber, .workers = workers, .desiredWarm = [] { return true; }});
    coordinator->onWorkStateChanged = [&] { ++workStateCalls; };
    // Queues the one step and calls the handler once. The count must still be 1 at the end,
    // although the step finishes after the coordinator is gone.
    coordinator->apply();
    ASSERT_EQ(workStateCalls, 1);
    // Fetched while the coordinator still exists, since it can't be asked for the task afterwards.
    // The task must therefore be able to outlive it.
    QCoro::Task<> stepEnded = coordinator->waitForInFlight();
    coordinator->~DictationResidencyCoordinator(); // the services torn down mid-load
    // Clears what the destroyed object left behind, so that a later write of anything but zero
    // stands out. This has to come before the latch opens, while the step is still held.
    std::fill(storage.begin(), storage.end(), std::byte{0});
    transcriber->latch.open();
    test::awaitTask(std::move(stepEnded));
    EXPECT_FALSE(transcriber->latch.gaveUp());
    EXPECT_EQ(workStateCalls, 1) << "the handler of a coordinator that is gone was called";
    EXPECT_TRUE(std::all_of(storage.begin(), storage.end(), [](std::byte b) {
        return b == std::byte{0};
    })) << "the step wrote into its coordinator after it was gone";
}

TEST(DictationResidencyCoordinatorTest, WaitingWithNothingQueuedEndsAtOnce) {
    auto transcriber = std::make_shared<RecordingTranscriber>();
    BackgroundWorkers workers;
    DictationResidencyCoordinator coordinator(
        {.transcriber = transcriber, .workers = workers, .desiredWarm = [] { return false; }});
    // The short limit keeps a wait that never ends from passing as a slow one. No apply() was
    // called, so no load or unload may appear either.
    test::awaitTask(coordinator.waitForInFlight(), std::chrono::milliseconds(100));
    EXPECT_TRUE(transcriber->calls().empty());
}

} // namespace
} // namespace sorvel
