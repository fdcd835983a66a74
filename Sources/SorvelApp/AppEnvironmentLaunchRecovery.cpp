// Launch recovery's services: the coordinator with the queue and history follow-ups of
// recovered notes, and the history records a killed run could not write.
#include "SorvelApp/AppEnvironmentServices.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelApp/Support/StoreFolder.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"

#include "SorvelApp/Launch/ProcessingRunnerFactory.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/LaunchRecoveryCoordinator.hpp"
#include "SorvelApp/Support/NoteHistoryReconciliation.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/NoteIndexService.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelCore/WatchFolder/VaultNoteIndex.hpp"

#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include <stdexcept>

namespace sorvel {

namespace {

// Reads the finished records on a worker, then records what the history lacks here.
QCoro::Task<void> reconcileNoteHistory(QPointer<AppEnvironment> self,
                                       std::shared_ptr<BackgroundWorkers> workers,
                                       NoteHistoryReconciliation::Sources sources,
                                       std::shared_ptr<VaultNoteIndex> index,
                                       std::vector<std::filesystem::path> folders) {
    std::vector<NoteHistoryReconciliation::Note> notes;
    try {
        auto reading = workers->run([sources = std::move(sources), index,
                                     folders = std::move(folders)](std::stop_token stop) {
            // A note the index lacks once it covers the vault is gone, not merely not found yet.
            if (sources.vaultThere) {
                index->cover(folders);
                index->refresh(stop);
            }
            return NoteHistoryReconciliation::finishedNotes(sources);
        });
        notes = co_await reading;
    } catch (const std::exception&) {
        co_return; // stopped: the application is quitting
    }
    AppEnvironment* environment = self.data();
    if (environment == nullptr || !environment->noteHistory())
        co_return;
    if (NoteHistoryReconciliation::recordMissing(*environment->noteHistory(), notes) > 0)
        Q_EMIT environment->noteHistoryChanged();
}

} // namespace

void AppEnvironment::Services::buildLaunchRecovery(Dependencies& dependencies) {
    processingRunners_ =
        std::make_shared<const ProcessingRunnerFactory>(ProcessingRunnerFactory::Dependencies{
            .settings = settings_,
            .keychain = keychain_,
            .anthropic = anthropic_,
            .makeTranscriber = std::move(dependencies.makeProcessingTranscriber),
            .log = log_,
            .noteDates = meetingProcessing_->services().noteDates,
        });
    // Recovery looks where the coordinator records.
    SessionStore sessions = recordingCoordinator_->sessionStore();
    launchRecovery_ =
        std::make_unique<LaunchRecoveryCoordinator>(LaunchRecoveryCoordinator::Dependencies{
            .sessionStore = std::move(sessions),
            .makeRunner = [runners = processingRunners_] { return runners->recoveryRunner(); },
            .notesDestination =
                [settings = settings_] { return NotesDestination::prepareForWriting(*settings); },
            .findUnfinished = {},
            .onVaultUnwritable = meetingProcessing_->queueHandOff(noteQueue_),
            .noteIsQueued =
                [queue = noteQueue_](const std::string& filename) {
                    return queue != nullptr && queue->contains(filename);
                },
            .trashItem = std::move(dependencies.launchRecoveryTrash),
            .trackReadability = {},
            .hasRecoverableNotes = {},
            .log = log_,
            .beforeRecovering = meetingProcessing_->exclusiveProcessingPreparation(),
            .noteFolders = [settings =
                                settings_] { return NotesDestination::vaultFolders(*settings); },
        });
    if (vaultErrorPresenter_)
        // A recovered note that waited is in the vault now: the result line stops saying it waits.
        QObject::connect(vaultErrorPresenter_.get(), &VaultErrorPresenter::notesLanded,
                         launchRecovery_.get(),
                         [recovery = launchRecovery_.get()](const std::filesystem::path&,
                                                            const std::vector<std::string>& names) {
                             recovery->notesLanded(names);
                         });
}

void AppEnvironment::Services::recordNoteHistory(
    const std::filesystem::path& url, NoteHistoryKind kind,
    const std::optional<WatchFileOutcome::ReplacedNote>& replaced) {
    // Sorvel's own note: the index looks at it now rather than at its next check.
    noteIndexService_->noteWritten(url);
    if (noteHistory_)
        recordNow(*noteHistory_, url, kind, replaced);
    Q_EMIT root_.noteHistoryChanged();
}

void AppEnvironment::runLaunchRecoveryCheck() {
    const Services& services = *services_;
    if (services.launchRecovery_->didRunLaunchCheck())
        return;
    if (services.noteHistory_) {
        // Started, not awaited: a kill between finishing a note and recording it is mended here.
        const auto queue = services.noteQueue_;
        reconcileNoteHistory(
            QPointer<AppEnvironment>(this), services.workers_,
            {.ledgerDirectory =
                 StoreFolder::resolve([] { return WatchFolderLedger::defaultLedgerDirectory(); },
                                      "Sorvel-watchfolder-state", {}),
             .sessions = services.recordingCoordinator_->sessionStore(),
             .notesDestination = NotesDestination::resolve(*services.settings_),
             .noteIsQueued =
                 [queue](const std::string& filename) {
                     return queue != nullptr && queue->contains(filename);
                 },
             .vault = NotesDestination::vault(*services.settings_),
             .vaultThere = NotesDestination::isVaultThere(*services.settings_),
             .noteIndex = services.noteIndex_},
            services.noteIndex_, NotesDestination::vaultFolders(*services.settings_));
    }
    services.launchRecovery_->runLaunchCheck();
}

} // namespace sorvel
