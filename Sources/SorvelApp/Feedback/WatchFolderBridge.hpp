#pragma once

#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelCore/WatchFolder/WatchFolderCoordinator.hpp"

#include <QCoro/QCoroTask>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace sorvel {

// The GUI thread's side of the watch-folder coordinator. It mirrors the coordinator's progress
// and last failure, delivers the coordinator's callbacks on the GUI thread (queued, in order),
// and runs scan() and resume() on a worker for coroutines to await. The coordinator's pause
// question is answered from a copy that only the GUI thread sets, so the scan loop never calls
// into the GUI thread for it.
//
// beforeProcessing runs on the GUI thread while the scan loop waits for its task to finish;
// that is the only wait, and it is the worker's: the GUI thread never waits on the coordinator.
// A preparation still queued when the bridge goes away is dropped and releases the loop.
//
// Stopping the workers (quit) stops the coordinator for good: the loop's wait for a preparation
// ends, and the file in hand ends early (its summary left pending, or the file left in place),
// so no import keeps the process alive.
//
// GUI thread only, except where noted.
class WatchFolderBridge : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        // Before each file; the loop continues once the returned task has finished.
        std::function<QCoro::Task<>()> beforeProcessing = {};
        std::function<void(const WatchFolderFailure&)> onFailure = {};
        std::function<void(const WatchFileOutcome&)> onNoteProcessed = {};
    };

    // The configuration's isPaused is replaced by the bridge's own copy (setPaused).
    WatchFolderBridge(WatchFolderCoordinator::Configuration configuration, Handlers handlers,
                      std::shared_ptr<BackgroundWorkers> workers, QObject* parent = nullptr);
    ~WatchFolderBridge() override;

    QCoro::Task<> scan();
    QCoro::Task<> resume();
    // Asks the configuration's folder on a worker (judging the vault may wait for a share),
    // then starts the live monitor there, unless a later start or a stop came meanwhile: only
    // the latest answer counts. Ends once monitoring runs or the answer was dropped.
    QCoro::Task<> startMonitoring();
    // Stops the monitor now; a start whose answer is still awaited starts nothing.
    void stopMonitoring();

    void setPaused(bool paused) { isPaused_->store(paused); }
    bool isPaused() const { return isPaused_->load(); }

    // The values last delivered to the GUI thread.
    WatchFolderProgress progress() const { return progress_; }
    std::optional<WatchFolderFailure> lastFailure() const { return lastFailure_; }

Q_SIGNALS:
    void progressChanged();
    void lastFailureChanged();

private:
    void receiveProgress(const WatchFolderProgress& value);
    void receiveFailure(const WatchFolderFailure& failure);

    Handlers handlers_;
    // The coordinator's own folder question, asked again for each start.
    WatchFolderCoordinator::FolderSource folder_;
    // The number of the latest start or stop; only that start's answer starts the monitor.
    std::uint64_t latestStart_ = 0;
    std::shared_ptr<BackgroundWorkers> workers_;
    std::shared_ptr<std::atomic<bool>> isPaused_ = std::make_shared<std::atomic<bool>>(false);
    WatchFolderProgress progress_;
    std::optional<WatchFolderFailure> lastFailure_;
    // Shared with the workers running its scans, so a scan in flight outlives the bridge.
    std::shared_ptr<WatchFolderCoordinator> coordinator_;
    // Stopped once the coordinator is; ends the loop's wait for a preparation.
    std::stop_source stopped_;
    // Passes the workers' stop to the coordinator, then to stopped_; goes before the coordinator.
    std::optional<std::stop_callback<std::function<void()>>> stopCoordinator_;
};

} // namespace sorvel
