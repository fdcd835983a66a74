// The watch folder's services: its processor, ledger, monitor, bridge and presenter, joined to
// the meeting's state and the note history through the supervisor; and the vault polling.
#include "SorvelApp/AppEnvironmentServices.hpp"

#include "SorvelApp/Feedback/WatchFolderBridge.hpp"
#include "SorvelApp/Feedback/WatchFolderSupervisor.hpp"
#include "SorvelApp/Launch/ProcessingRunnerFactory.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelApp/Support/StoreFolder.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/Support/WatchFolderPresenter.hpp"
#include "SorvelCore/WatchFolder/InotifyWatchFolderMonitor.hpp"
#include "SorvelCore/WatchFolder/WatchFileProcessor.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

namespace sorvel {

namespace {

// Assembles the watch folder from a processor, a ledger, an inotify monitor, a bridge and a
// presenter, and starts the vault polling. The processor gets its runner, destination, index and
// queue as closures and shared pointers; outcomes and failures travel from the bridge to the
// supervisor. Settings are read inside the closures, so a changed path counts at the next call
// without a rebuild. The supervisor comes first because the bridge's handlers point at it, and it
// receives the bridge and presenter only once both exist.
constexpr double stabilityIntervalSeconds = 2.0;
constexpr double vaultPollingIntervalSeconds = 5.0;

} // namespace

// The closures copy the settings, queue, index and runner pointers as they are now. Those services
// must therefore be built earlier: a queue created afterwards would stay null in here for good.
void AppEnvironment::Services::buildWatchFolder() {
    watchFolderSupervisor_ = std::make_unique<WatchFolderSupervisor>(settings_);
    const auto ledgerFolder =
        StoreFolder::resolve([] { return WatchFolderLedger::defaultLedgerDirectory(); },
                             "Sorvel-watchfolder-state", log_);
    // The supervisor already exists at this return, but the bridge and the presenter stay null,
    // nothing is attached to it, and the connection to the vault's state at the end is not made.
    // Code that uses these members must allow for that.
    if (!ledgerFolder) {
        if (log_)
            log_("[AppEnvironment] No ledger folder: the watch folder is not watched");
        return;
    }
    const auto runners = processingRunners_;
    auto processor = std::make_shared<WatchFileProcessor>(WatchFileProcessor::Operations{
        .makeRunner =
            [runners](NoteKind kind, std::optional<double> duration,
                      std::optional<std::string> source) {
                return runners->watchRunner(kind, duration, std::move(source));
            },
        .notesDestination =
            [settings = settings_] { return NotesDestination::prepareForWriting(*settings); },
        .vaultFolder = [settings = settings_] { return NotesDestination::vault(*settings); },
        .vaultIsThere = [settings =
                             settings_] { return NotesDestination::isVaultThere(*settings); },
        .noteIndex = noteIndex_,
        .onVaultUnwritable =
            [handOff = meetingProcessing_->replacingQueueHandOff(noteQueue_)](
                const std::string& text, const std::string& filename,
                const std::optional<WatchFolderLedger::Replacement>& replaces) {
                // The ledger and the queue each have their own type for the earlier note, so
                // place, digest and identity are carried over one by one. No replacement stays an
                // empty optional and is not turned into an earlier note with blank fields.
                handOff(text, filename,
                        replaces
                            ? std::optional(NoteQueue::EarlierNote{.place = replaces->place,
                                                                   .sha256 = replaces->sha256,
                                                                   .identity = replaces->identity})
                            : std::nullopt);
            },
        .noteExistsInQueue =
            [queue = noteQueue_](const std::string& filename) {
                return queue != nullptr && queue->contains(filename);
            },
        .queuedNoteDigest =
            [queue = noteQueue_](const std::string& filename) -> std::optional<WatchFileDigest> {
            // No queue gives no digest, just as the closures beside this one answer false. To the
            // processor a missing queue looks like one that does not hold the note.
            if (queue == nullptr)
                return std::nullopt;
            return queue->digestOf(filename);
        },
        .removeFromQueue =
            [queue = noteQueue_](const std::string& filename, const std::string& sha256) {
                return queue != nullptr && queue->removeAsQueued(filename, sha256);
            },
    });
    // Supervisor and bridge refer to each other, so the handlers hold the supervisor weakly, and a
    // result that arrives after it is gone is dropped.
    const QPointer<WatchFolderSupervisor> supervisor(watchFolderSupervisor_.get());
    watchFolder_ = std::make_unique<WatchFolderBridge>(
        WatchFolderCoordinator::Configuration{
            .processor = std::move(processor),
            .ledger = std::make_shared<const WatchFolderLedger>(*ledgerFolder),
            .monitor = std::make_shared<InotifyWatchFolderMonitor>(),
            .folder =
                [settings = settings_] {
                    // The switch, the watched path and the vault's path and place are read
                    // together on each call, so the answer fits the current settings. The captured
                    // settings pointer keeps the store alive while the address of its vault place
                    // is in use.
                    return WatchFolderSupervisor::monitoredFolder(
                        settings->watchFolderEnabled(), settings->watchFolderPath(),
                        settings->vaultPath(), &settings->vaultPlace());
                },
            .isPaused = {},
            .stabilityIntervalSeconds = stabilityIntervalSeconds,
            // Says when another running copy holds the folder or a file.
            .log = log_,
        },
        WatchFolderBridge::Handlers{
            .beforeProcessing = meetingProcessing_->exclusiveProcessingPreparation(),
            .onFailure =
                [supervisor](const WatchFolderFailure& failure) {
                    if (WatchFolderSupervisor* current = supervisor.data())
                        current->reportFailure(failure);
                },
            .onNoteProcessed =
                [supervisor](const WatchFileOutcome& outcome) {
                    if (WatchFolderSupervisor* current = supervisor.data())
                        current->handleOutcome(outcome);
                },
        },
        workers_);
    watchFolderPresenter_ = std::make_unique<WatchFolderPresenter>(
        [bridge = QPointer<WatchFolderBridge>(watchFolder_.get())] {
            // Progress is fetched on demand, not stored in the presenter. Once the bridge is gone
            // the answer is idle, so the presenter does not go on showing work that has ended.
            const WatchFolderBridge* watch = bridge.data();
            return watch != nullptr ? watch->progress() : WatchFolderProgress::idle();
        },
        WatchFolderPresenter::productionNotifyFailure(), nullptr,
        WatchFolderPresenter::productionNotifyWholeNote());
    // Has to follow both constructions above, since it passes on their plain pointers. Services
    // declares both after the supervisor, so they are destroyed before it.
    watchFolderSupervisor_->attach(watchFolder_.get(), watchFolderPresenter_.get());
    // The lambda may hold a plain supervisor pointer because the supervisor is also the
    // connection's context: Qt drops the connection when it is destroyed. The presenter has to be
    // built before this step, or vault changes would not reach the supervisor.
    if (vaultErrorPresenter_ != nullptr)
        QObject::connect(&vaultErrorPresenter_->reachability(), &VaultReachability::stateChanged,
                         watchFolderSupervisor_.get(), [supervisor = watchFolderSupervisor_.get()] {
                             supervisor->followVault();
                         });
}

// Belongs after buildWatchFolder, because a state change signalled before the connection is made
// there would not reach followVault. The check repeats every 5 seconds; without a presenter there
// is nothing to poll.
void AppEnvironment::Services::startVaultPolling() {
    if (vaultErrorPresenter_ != nullptr)
        vaultErrorPresenter_->reachability().startPolling(vaultPollingIntervalSeconds);
}

} // namespace sorvel
