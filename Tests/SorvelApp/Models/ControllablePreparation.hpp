#pragma once

#include "SorvelApp/Models/ModelCenterViewModel.hpp"

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sorvel::test {

// A preparation the test drives: each call blocks on its worker until the test finishes or
// fails it, or (when it honours stops) until its stop token is stopped, which ends it with
// CancellationError. The test reports states through the call's callback from its own thread.
class ControllablePreparation {
public:
    ModelCenterViewModel::PrepareOperation operation();

    // Runs the GUI event loop until the given number of calls have started.
    bool waitForCalls(int count);
    int calls() const;
    std::vector<WhisperModel> models() const;
    // Reports a state through the latest call's callback, from the test thread.
    void report(const ModelPreparationState& state);
    // Ends the latest call with a folder or an error.
    void finish(const std::filesystem::path& folder);
    void fail(std::exception_ptr error);
    bool stopRequested() const;
    // When false, a stop request is ignored and the call still waits for finish() or fail().
    void setHonoursStop(bool honours);

private:
    struct Call {
        WhisperModel model;
        ModelStateCallback onState;
        std::stop_token stop;
        std::optional<std::filesystem::path> folder;
        std::exception_ptr error;
    };
    struct Shared {
        mutable std::mutex lock;
        std::condition_variable_any changed;
        std::vector<std::shared_ptr<Call>> calls;
        bool honoursStop = true;
    };
    std::shared_ptr<Call> latest() const;

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

} // namespace sorvel::test
