#pragma once

#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/Completion.hpp"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace sorvel {

class DictationTranscribing;

// One serial chain of load and unload steps for the dictation model. Each step asks whether the
// model should be resident when it runs, not when it was queued, so a burst of requests ends
// with the latest wish and no two steps ever load or unload at once.
//
// GUI thread only. Loading and unloading run on the workers; prepare runs on the GUI thread.
class DictationResidencyCoordinator {
public:
    struct Dependencies {
        // Shared: a load or unload still running on a worker keeps it alive.
        std::shared_ptr<DictationTranscribing> transcriber;
        BackgroundWorkers& workers;
        std::function<bool()> desiredWarm;
        // Joins or starts the application's model preparation; unset means a plain prewarm.
        std::function<QCoro::Task<>()> prepare = {};
    };

    explicit DictationResidencyCoordinator(Dependencies dependencies);
    // A step still on a worker ends without touching this object or calling its handler.
    ~DictationResidencyCoordinator();
    DictationResidencyCoordinator(const DictationResidencyCoordinator&) = delete;
    DictationResidencyCoordinator& operator=(const DictationResidencyCoordinator&) = delete;

    // Queues one step.
    void apply();
    // Ends when the last queued step has ended; at once when there is none.
    QCoro::Task<> waitForInFlight() const;

    bool isWorking() const { return m_pendingCount > 0; }
    int pendingCount() const { return m_pendingCount; }

    // Called when a step is queued and when it ends.
    std::function<void()> onWorkStateChanged;

private:
    QCoro::Task<> step(std::optional<Completion<>> previous);
    void notifyWorkState() const;

    Dependencies m_dependencies;
    std::optional<Completion<>> m_inFlight;
    int m_pendingCount = 0;
    // Shared with the steps, which outlive this object when it goes while they run.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace sorvel
