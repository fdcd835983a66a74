#include "SorvelApp/Support/VaultReachability.hpp"

#include "SorvelApp/Support/ProcMountInfoMonitor.hpp"

#include <QCoro/QCoroSignal>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace sorvel {

struct VaultReachability::Link {
    std::mutex mutex;
    VaultReachability* target = nullptr; // cleared by the destructor
};

VaultReachability::VaultReachability(Probe probe, std::function<void()> onReachable,
                                     std::unique_ptr<MountChangeSource> mountChanges,
                                     QObject* parent)
    : QObject(parent), link_(std::make_shared<Link>()),
      probe_(std::make_shared<const Probe>(std::move(probe))), onReachable_(std::move(onReachable)),
      mountChanges_(mountChanges ? std::move(mountChanges)
                                 : std::make_unique<ProcMountInfoMonitor>()),
      state_((*probe_)()) {
    link_->target = this;
    timer_.setSingleShot(false);
    connect(&timer_, &QTimer::timeout, this, &VaultReachability::requestProbe);
}

VaultReachability::~VaultReachability() {
    stopPolling();
    // A probe still running must not post to this object once it is gone.
    std::lock_guard lock(link_->mutex);
    link_->target = nullptr;
}

void VaultReachability::startPolling(double intervalSeconds) {
    stopPolling();
    const double milliseconds = std::isfinite(intervalSeconds) ? intervalSeconds * 1000.0 : 0.0;
    timer_.start(std::chrono::milliseconds(static_cast<long long>(std::max(1.0, milliseconds))));
    mountChanges_->start([self = QPointer<VaultReachability>(this)] {
        if (self)
            self->requestProbe();
    });
}

void VaultReachability::stopPolling() {
    timer_.stop();
    mountChanges_->stop();
}

void VaultReachability::requestProbe() {
    if (probing_) {
        probeRequested_ = true;
        return;
    }
    startProbe();
}

void VaultReachability::startProbe() {
    probing_ = true;
    probeRequested_ = false;
    ++probesStarted_;
    // A thread of its own: a probe stuck on a dead network mount must not hold a pool thread
    // that other work waits for. The thread owns a share of the probe and may outlive this
    // object; its result is then dropped.
    std::thread([probe = probe_, link = link_] {
        const VaultReachabilityResult result = (*probe)();
        // Posting under the lock keeps the object alive until the event is queued; Qt drops
        // events of an object deleted before they are delivered.
        std::lock_guard lock(link->mutex);
        if (link->target != nullptr)
            QMetaObject::invokeMethod(
                link->target, [target = link->target, result] { target->applyProbeResult(result); },
                Qt::QueuedConnection);
    }).detach();
}

void VaultReachability::applyProbeResult(const VaultReachabilityResult& result) {
    const bool wasUnreachable = !state_.isReachable();
    if (!(state_ == result)) {
        state_ = result;
        Q_EMIT stateChanged();
    }
    const bool becameReachable = wasUnreachable && result.isReachable();
    probing_ = false;
    ++probesApplied_;
    if (becameReachable && onReachable_)
        onReachable_();
    Q_EMIT probeApplied(becameReachable);
    if (probeRequested_ && !probing_)
        startProbe();
}

QCoro::Task<> VaultReachability::recheck() {
    QPointer<VaultReachability> self(this);
    std::uint64_t target;
    if (probing_) {
        probeRequested_ = true;
        target = probesStarted_ + 1;
    } else {
        startProbe();
        target = probesStarted_;
    }
    while (probesApplied_ < target) {
        co_await qCoro(this, &VaultReachability::probeApplied);
        if (!self)
            co_return;
    }
}

} // namespace sorvel
