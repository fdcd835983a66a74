#pragma once

#include "SorvelApp/Support/MountChangeSource.hpp"
#include "SorvelCore/VaultWriter/VaultReachabilityResult.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

namespace sorvel {

// Whether the vault folder can take notes right now. Probes once, synchronously, at
// construction; afterwards on every polling tick, on every mount-table change and on request,
// each time on a thread of its own so a stalled network volume never blocks the GUI thread.
//
// At most one probe is in flight: requests that arrive meanwhile merge into one later probe.
// Results are applied on the GUI thread: `state` changes (and stateChanged is emitted) only when
// the result differs, and onReachable is called exactly on an unreachable-to-reachable change
// (never at construction).
//
// GUI thread only, except the probe, which runs on the probe threads and must be safe there.
class VaultReachability : public QObject {
    Q_OBJECT
public:
    using Probe = std::function<VaultReachabilityResult()>;

    // `mountChanges` absent: the process's own /proc mount table.
    VaultReachability(Probe probe, std::function<void()> onReachable,
                      std::unique_ptr<MountChangeSource> mountChanges = nullptr,
                      QObject* parent = nullptr);
    ~VaultReachability() override;

    const VaultReachabilityResult& state() const { return state_; }

    // Asks for a probe that starts after this call and resolves once its result is applied.
    QCoro::Task<> recheck();

    // Probes every intervalSeconds (the first tick one interval from now) and on every mount
    // change. A second call replaces the first set-up.
    void startPolling(double intervalSeconds);
    void stopPolling();
    bool isPolling() const { return timer_.isActive(); }

    bool isProbing() const { return probing_; }
    // The polling timer, so a caller can follow its ticks.
    const QTimer& pollTimer() const { return timer_; }

Q_SIGNALS:
    void stateChanged();
    // After every applied off-thread probe; becameReachable on the unreachable-to-reachable edge.
    void probeApplied(bool becameReachable);

private:
    void requestProbe();
    void startProbe();
    void applyProbeResult(const VaultReachabilityResult& result);

    // Shared with the probe threads: they post a result only while the object still lives.
    struct Link;
    std::shared_ptr<Link> link_;
    std::shared_ptr<const Probe> probe_;
    std::function<void()> onReachable_;
    std::unique_ptr<MountChangeSource> mountChanges_;
    VaultReachabilityResult state_;
    QTimer timer_;
    bool probing_ = false;
    bool probeRequested_ = false;
    std::uint64_t probesStarted_ = 0;
    std::uint64_t probesApplied_ = 0;
};

} // namespace sorvel
