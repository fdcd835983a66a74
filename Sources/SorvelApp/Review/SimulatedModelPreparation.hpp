#pragma once

#include "SorvelApp/Review/ReviewModelState.hpp"
#include "SorvelCore/Support/MonotonicClock.hpp"
#include "SorvelCore/Transcriber/ModelPreparationState.hpp"

#include <filesystem>
#include <memory>
#include <stop_token>

namespace sorvel {

// A model preparation that downloads and reads nothing: it reports the usual states with fixed
// fractions and pauses, then marks the model installed and gives a folder path that is never
// created. An installed model takes the short path (checking, preparing, 0.5 s); any other one
// downloads 0.2, 0.55 and 1.0 with 0.25 s after each, then prepares for 0.5 s. The failure
// switch is read once, at the end, so flipping it mid-run decides that run.
//
// Blocking; runs on the model center's worker thread. Throws CancellationError from the wait
// that is under way when `stop` is requested (no further state is reported), and
// SorvelError::captureFailed("Synthetic offline failure. Try again.") when the switch is on.
class SimulatedModelPreparation {
public:
    struct Request {
        std::shared_ptr<ReviewModelState> modelState;
        std::filesystem::path root;
        // Null: the steady clock.
        std::shared_ptr<const MonotonicClock> clock = nullptr;
    };

    static constexpr const char* failureMessage = "Synthetic offline failure. Try again.";

    explicit SimulatedModelPreparation(Request request);

    std::filesystem::path operator()(WhisperModel model, const ModelStateCallback& onState,
                                     std::stop_token stop) const;

private:
    void wait(MonotonicClock::Duration duration, const std::stop_token& stop) const;

    std::shared_ptr<ReviewModelState> modelState_;
    std::filesystem::path root_;
    std::shared_ptr<const MonotonicClock> clock_;
};

} // namespace sorvel
