/*
 * Checks which states a simulated model preparation reports, and at what time, by running it over
 * a clock that the test moves by hand. PreparationRun puts the call on a second thread, where it
 * sleeps until the test advances the clock; result() then joins it and passes on its path or its
 * exception. The model state outlives a single run, so a finished download shortens the next one
 * and the failure switch can be flipped halfway. One last test runs on the real clock.
 */
#include "SorvelApp/Review/SimulatedModelPreparation.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Support/CancellationError.hpp"
#include "SorvelCore/Support/ManualMonotonicClock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace sorvel {
namespace {

using namespace std::chrono_literals;
using Kind = ModelPreparationState::Kind;

// The defaulted comparison covers state and time together, so comparing two lists checks content,
// order and timing at once.
struct Report {
    ModelPreparationState state;
    std::chrono::milliseconds at;
    bool operator==(const Report&) const = default;
};

// One preparation on its own thread over a manual clock; the test moves the clock on only
// once the preparation is waiting, so every report carries the exact time it was made.
class PreparationRun {
public:
    PreparationRun(std::shared_ptr<ReviewModelState> state, WhisperModel model)
        : clock_(std::make_shared<ManualMonotonicClock>()), start_(clock_->now()) {
        // The thread gets its own copy of this local, which is gone once the constructor returns.
        // It also keeps a pointer to the run itself, so a run must stay where it was built.
        const SimulatedModelPreparation prepare(
            {.modelState = std::move(state), .root = "/review/root", .clock = clock_});
        result_ = std::async(std::launch::async, [this, prepare, model] {
            return prepare(
                model,
                [this](const ModelPreparationState& value) {
                    // Reports are added on the preparation's thread and copied out on the test's,
                    // so both sides take this lock.
                    const std::lock_guard guard(mutex_);
                    reports_.push_back(
                        {value, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    clock_->now() - start_)});
                },
                stop_.get_token());
        });
    }

    // Waits until the preparation sleeps, then moves the clock on.
    void advanceWhenWaiting(std::chrono::milliseconds step) {
        // Advancing before the preparation sleeps would shift the start of its wait, and the
        // expected times would no longer hold.
        clock_->awaitWaiters(1);
        clock_->advance(step);
    }
    void cancelWhenWaiting() {
        clock_->awaitWaiters(1);
        // The clock is not moved, so the wait can end only through the stop request.
        stop_.request_stop();
    }
    // Blocks until the preparation ends and rethrows what it threw. A future gives its value once,
    // so call this once per run.
    std::filesystem::path result() { return result_.get(); }
    std::vector<Report> reports() {
        const std::lock_guard guard(mutex_);
        return reports_;
    }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - start_);
    }

private:
    std::shared_ptr<ManualMonotonicClock> clock_;
    MonotonicClock::TimePoint start_;
    std::stop_source stop_;
    std::mutex mutex_;
    std::vector<Report> reports_;
    // Must stay the last member. It is destroyed first, and a future from std::async waits for its
    // thread, so the lock, the reports and the stop source are still alive while the thread
    // finishes. A run left asleep would block here.
    std::future<std::filesystem::path> result_;
};

TEST(SimulatedModelPreparation, AnInstalledModelChecksAndPreparesForHalfASecond) {
    auto state = std::make_shared<ReviewModelState>();
    PreparationRun run(state, WhisperModel::production);
    run.advanceWhenWaiting(500ms);
    EXPECT_EQ(run.result(),
              std::filesystem::path("/review/root/synthetic-model-large-v3-v20240930_626MB"));
    // Both states are reported before the single wait, hence 0 ms for each.
    EXPECT_EQ(run.reports(), (std::vector<Report>{{ModelPreparationState::checking(), 0ms},
                                                  {ModelPreparationState::preparing(), 0ms}}));
    EXPECT_EQ(run.elapsed(), 500ms);
    // The root only serves to form the returned path; no folder is made.
    EXPECT_FALSE(std::filesystem::exists("/review/root"));
}

TEST(SimulatedModelPreparation, AMissingModelDownloadsInThreeFixedStepsThenTakesTheShortPath) {
    auto state = std::make_shared<ReviewModelState>();
    ASSERT_FALSE(state->isInstalled(WhisperModel::base));
    {
        PreparationRun run(state, WhisperModel::base);
        // Each state is reported before its wait: 0.2 at 0 ms, 0.55 at 250 ms, 1.0 at 500 ms, then
        // preparing at 750 ms. The last 500 ms bring the total to 1250 ms.
        for (int step = 0; step < 3; ++step)
            run.advanceWhenWaiting(250ms);
        run.advanceWhenWaiting(500ms);
        EXPECT_EQ(run.result().filename(),
                  "synthetic-model-" + std::string(WhisperModel::base.rawValue()));
        EXPECT_EQ(run.reports(),
                  (std::vector<Report>{{ModelPreparationState::checking(), 0ms},
                                       {ModelPreparationState::downloading(0.2), 0ms},
                                       {ModelPreparationState::downloading(0.55), 250ms},
                                       {ModelPreparationState::downloading(1.0), 500ms},
                                       {ModelPreparationState::preparing(), 750ms}}));
        EXPECT_EQ(run.elapsed(), 1250ms);
    }
    EXPECT_TRUE(state->isInstalled(WhisperModel::base));
    // The same state now lists the model as installed, so this run skips the download and makes
    // two reports.
    PreparationRun again(state, WhisperModel::base);
    again.advanceWhenWaiting(500ms);
    again.result();
    EXPECT_EQ(again.reports().size(), 2u);
    EXPECT_EQ(again.elapsed(), 500ms);
}

TEST(SimulatedModelPreparation, TheSwitchFlippedMidDownloadFailsThatRunAfterTheFullSequence) {
    auto state = std::make_shared<ReviewModelState>();
    PreparationRun run(state, WhisperModel::small);
    run.advanceWhenWaiting(250ms);
    // Flipped after the first of three download steps. The run still needs all its remaining
    // waits, so the switch takes effect at the end, not on the spot.
    state->setShouldFail(true);
    run.advanceWhenWaiting(250ms);
    run.advanceWhenWaiting(250ms);
    run.advanceWhenWaiting(500ms);
    try {
        run.result();
        FAIL() << "the preparation succeeded";
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.errorCase(), SorvelError::Case::captureFailed);
        EXPECT_EQ(error.message(), SimulatedModelPreparation::failureMessage);
    }
    // The failure arrives as an exception and not as a reported state.
    EXPECT_EQ(run.reports().back().state.kind, Kind::preparing);
    EXPECT_FALSE(state->isInstalled(WhisperModel::small));

    state->setShouldFail(false);
    // The failed run did not mark the model as installed, so the retry goes through the whole
    // download again.
    PreparationRun retry(state, WhisperModel::small);
    for (int step = 0; step < 3; ++step)
        retry.advanceWhenWaiting(250ms);
    retry.advanceWhenWaiting(500ms);
    retry.result();
    EXPECT_TRUE(state->isInstalled(WhisperModel::small));
}

TEST(SimulatedModelPreparation, ACancelEndsTheWaitUnderWayAndReportsNothingMore) {
    auto state = std::make_shared<ReviewModelState>();
    PreparationRun run(state, WhisperModel::base);
    run.advanceWhenWaiting(250ms);
    // Stops during the second download wait, after 0.55 was reported at 250 ms. Neither 1.0 nor
    // preparing may follow.
    run.cancelWhenWaiting();
    EXPECT_THROW(run.result(), CancellationError);
    EXPECT_EQ(run.reports(),
              (std::vector<Report>{{ModelPreparationState::checking(), 0ms},
                                   {ModelPreparationState::downloading(0.2), 0ms},
                                   {ModelPreparationState::downloading(0.55), 250ms}}));
    EXPECT_FALSE(state->isInstalled(WhisperModel::base));
}

TEST(SimulatedModelPreparation, TheProductionClockWaitsAboutHalfASecond) {
    auto state = std::make_shared<ReviewModelState>();
    const SimulatedModelPreparation prepare({.modelState = state, .root = "/r"});
    const auto started = std::chrono::steady_clock::now();
    // No clock was given, so this waits in real time. The empty callback and the empty stop token
    // must be accepted.
    prepare(WhisperModel::production, {}, {});
    const auto took = std::chrono::steady_clock::now() - started;
    // Only a lower bound is checked, because a busy machine can take longer.
    EXPECT_GE(took, 500ms);
}

} // namespace
} // namespace sorvel
