#include "SorvelApp/Feedback/WatchFolderBridge.hpp"

#include "SorvelApp/Support/QueuedCall.hpp"

#include <QMetaObject>
#include <QPointer>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace sorvel {

namespace {

// The scan loop's wait for the GUI side's preparation.
struct Preparation {
    std::mutex mutex;
    std::condition_variable_any finished;
    bool released = false;

    // Until released, or until `stop` asks: a preparation that the quit left suspended must not
    // hold the loop.
    void wait(std::stop_token stop) {
        std::unique_lock lock(mutex);
        finished.wait(lock, stop, [this] { return released; });
    }
};

// Opens the scan loop's wait when it is destroyed, whether or not the GUI side ran: a queued
// call dropped with its receiver still releases the worker.
class ReleaseOnDestruction {
public:
    explicit ReleaseOnDestruction(std::shared_ptr<Preparation> preparation)
        : preparation_(std::move(preparation)) {}
    ~ReleaseOnDestruction() {
        {
            std::lock_guard lock(preparation_->mutex);
            preparation_->released = true;
        }
        preparation_->finished.notify_all();
    }
    ReleaseOnDestruction(const ReleaseOnDestruction&) = delete;
    ReleaseOnDestruction& operator=(const ReleaseOnDestruction&) = delete;

private:
    std::shared_ptr<Preparation> preparation_;
};

QCoro::Task<> runThenRelease(std::function<QCoro::Task<>()> work,
                             std::shared_ptr<ReleaseOnDestruction> release) {
    if (work)
        co_await work();
    release.reset();
}

} // namespace

WatchFolderBridge::WatchFolderBridge(WatchFolderCoordinator::Configuration configuration,
                                     Handlers handlers, std::shared_ptr<BackgroundWorkers> workers,
                                     QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)), workers_(std::move(workers)) {
    configuration.isPaused = [paused = isPaused_] { return paused->load(); };
    folder_ = configuration.folder;
    coordinator_ = std::make_shared<WatchFolderCoordinator>(std::move(configuration));
    coordinator_->setOnProgressChange(queuedOn<const WatchFolderProgress&>(
        this, [this](const WatchFolderProgress& value) { receiveProgress(value); }));
    coordinator_->setOnFailure(queuedOn<const WatchFolderFailure&>(
        this, [this](const WatchFolderFailure& failure) { receiveFailure(failure); }));
    coordinator_->setOnNoteProcessed(
        queuedOn<const WatchFileOutcome&>(this, [this](const WatchFileOutcome& outcome) {
            if (handlers_.onNoteProcessed)
                handlers_.onNoteProcessed(outcome);
        }));
    coordinator_->setBeforeProcessing([self = QPointer<WatchFolderBridge>(this),
                                       work = handlers_.beforeProcessing,
                                       stop = stopped_.get_token()] {
        // Called on the scan loop's thread; `self` only names the GUI thread's receiver.
        auto preparation = std::make_shared<Preparation>();
        {
            auto release = std::make_shared<ReleaseOnDestruction>(preparation);
            QObject* target = self.data();
            if (target != nullptr) {
                QMetaObject::invokeMethod(
                    target, [work, release]() mutable { runThenRelease(work, std::move(release)); },
                    Qt::QueuedConnection);
            }
        }
        preparation->wait(stop);
    });
    // The coordinator first: a loop released from its wait must find it stopped.
    stopCoordinator_.emplace(workers_->stopToken(),
                             [coordinator = std::weak_ptr<WatchFolderCoordinator>(coordinator_),
                              stopped = stopped_]() mutable {
                                 if (const auto current = coordinator.lock())
                                     current->requestStop();
                                 stopped.request_stop();
                             });
}

WatchFolderBridge::~WatchFolderBridge() = default;

QCoro::Task<> WatchFolderBridge::scan() {
    // The task is built before the co_await: g++ 12 may destroy a temporary in a co_await
    // expression twice, which would drop the coordinator's reference count once too often.
    QCoro::Task<> running =
        workers_->run([coordinator = coordinator_](std::stop_token) { coordinator->scan(); });
    co_await std::move(running);
}

QCoro::Task<> WatchFolderBridge::resume() {
    QCoro::Task<> running =
        workers_->run([coordinator = coordinator_](std::stop_token) { coordinator->resume(); });
    co_await std::move(running);
}

QCoro::Task<> WatchFolderBridge::startMonitoring() {
    QPointer<WatchFolderBridge> self(this);
    const std::uint64_t start = ++latestStart_;
    QCoro::Task<std::optional<std::filesystem::path>> asking =
        workers_->run([folder = folder_](std::stop_token) {
            return folder ? folder() : std::optional<std::filesystem::path>();
        });
    const auto folder = co_await std::move(asking);
    if (!self || self->latestStart_ != start || !folder)
        co_return;
    self->coordinator_->startMonitoring(*folder);
}

void WatchFolderBridge::stopMonitoring() {
    ++latestStart_;
    coordinator_->stopMonitoring();
}

void WatchFolderBridge::receiveProgress(const WatchFolderProgress& value) {
    if (progress_ == value)
        return;
    progress_ = value;
    Q_EMIT progressChanged();
}

void WatchFolderBridge::receiveFailure(const WatchFolderFailure& failure) {
    if (lastFailure_ != failure) {
        lastFailure_ = failure;
        Q_EMIT lastFailureChanged();
    }
    if (handlers_.onFailure)
        handlers_.onFailure(failure);
}

} // namespace sorvel
