/*
 * Acts out a model preparation without fetching anything: it reports checking, then download steps
 * if the model is not installed, then preparing, and returns a path under the root. It blocks the
 * calling thread in wait(), where a stop request ends it with CancellationError.
 */
#include "SorvelApp/Review/SimulatedModelPreparation.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Support/CancellationError.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace sorvel {

using namespace std::chrono_literals;

SimulatedModelPreparation::SimulatedModelPreparation(Request request)
    : modelState_(std::move(request.modelState)), root_(std::move(request.root)),
      clock_(request.clock ? std::move(request.clock) : systemMonotonicClock()) {}

std::filesystem::path SimulatedModelPreparation::operator()(WhisperModel model,
                                                            const ModelStateCallback& onState,
                                                            std::stop_token stop) const {
    const auto report = [&onState](const ModelPreparationState& state) {
        if (onState)
            onState(state);
    };
    report(ModelPreparationState::checking());
    if (!modelState_->isInstalled(model)) {
        // A fixed list, so every run shows the same bar.
        static constexpr std::array fractions{0.2, 0.55, 1.0};
        // Three steps of 250 ms and the 500 ms below make 1.25 s; an installed model takes 0.5 s.
        for (const double fraction : fractions) {
            report(ModelPreparationState::downloading(fraction));
            wait(250ms, stop);
        }
    }
    report(ModelPreparationState::preparing());
    wait(500ms, stop);
    // Read after the waits, so a change made during the run still counts. Throwing before
    // install() leaves a missing model missing.
    if (modelState_->shouldFail())
        throw SorvelError::captureFailed(failureMessage);
    modelState_->install(model);
    return root_ / ("synthetic-model-" + std::string(model.rawValue()));
}

void SimulatedModelPreparation::wait(MonotonicClock::Duration duration,
                                     const std::stop_token& stop) const {
    std::mutex mutex;
    std::condition_variable wake;
    // Registered before the lock is taken: it runs at once when the stop came earlier.
    const std::stop_callback onStop(stop, [&] {
        // Without the mutex, the wake-up could fall between the loop's stop check and its wait,
        // and be lost.
        const std::lock_guard guard(mutex);
        wake.notify_all();
    });
    std::unique_lock lock(mutex);
    const auto deadline = clock_->now() + duration;
    while (clock_->now() < deadline) {
        if (stop.stop_requested())
            throw CancellationError();
        clock_->waitUntil(wake, lock, deadline);
    }
    // Catches a stop that came just as the deadline passed.
    if (stop.stop_requested())
        throw CancellationError();
}

} // namespace sorvel
