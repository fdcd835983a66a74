/*
 * Chains load and unload steps by handing each new step the completion of the one before it.
 * apply() queues a step, and the step waits its turn, asks desiredWarm and then prepares, prewarms
 * or releases the transcriber. m_pendingCount covers waiting and running steps.
 */
#include "SorvelApp/Dictation/DictationResidencyCoordinator.hpp"

#include "SorvelCore/Dictation/DictationTranscribing.hpp"

namespace sorvel {

DictationResidencyCoordinator::DictationResidencyCoordinator(Dependencies dependencies)
    : m_dependencies(std::move(dependencies)) {}

DictationResidencyCoordinator::~DictationResidencyCoordinator() {
    *m_alive = false;
}

void DictationResidencyCoordinator::apply() {
    // The earlier completion is copied before m_inFlight is replaced, since the new step has to
    // wait for it.
    std::optional<Completion<>> previous = m_inFlight;
    // Counted before the step starts, so a step that ends at once still brings the count back to
    // its old value. Three queued steps give 3, then 2, 1 and 0 as they end.
    ++m_pendingCount;
    notifyWorkState();
    m_inFlight.emplace(step(std::move(previous)));
}

QCoro::Task<> DictationResidencyCoordinator::waitForInFlight() const {
    // The newest step waits for its predecessor, so waiting for it covers the chain.
    return waitIfAny(m_inFlight);
}

QCoro::Task<> DictationResidencyCoordinator::step(std::optional<Completion<>> previous) {
    // Read before the first suspension, while this object is certainly there.
    const std::shared_ptr<const bool> alive = m_alive;
    QCoro::Task<> waiting = waitIfAny(std::move(previous));
    co_await std::move(waiting);
    if (!*alive)
        co_return;
    try {
        if (m_dependencies.desiredWarm()) {
            if (m_dependencies.prepare) {
                QCoro::Task<> preparing = m_dependencies.prepare();
                co_await std::move(preparing);
            } else {
                auto load = [transcriber = m_dependencies.transcriber](std::stop_token stop) {
                    transcriber->prewarm(stop);
                };
                QCoro::Task<> loading = m_dependencies.workers.run(std::move(load));
                co_await std::move(loading);
            }
        } else {
            auto unload = [transcriber = m_dependencies.transcriber](std::stop_token) {
                transcriber->release();
            };
            QCoro::Task<> unloading = m_dependencies.workers.run(std::move(unload));
            co_await std::move(unloading);
        }
    } catch (...) {
        // A failed load is dropped here: failures the user must see come from the preparation.
    }
    // The object may have gone during the load, so the flag is tested again before members are
    // touched.
    if (!*alive)
        co_return;
    --m_pendingCount;
    notifyWorkState();
}

void DictationResidencyCoordinator::notifyWorkState() const {
    if (onWorkStateChanged)
        onWorkStateChanged();
}

} // namespace sorvel
