// Launch recovery: the once-per-process decision, the user's answer turned into a run and a
// result line, the queue and history follow-ups of recovered notes, and the history records a
// killed run could not write.
#include "SorvelApp/AppEnvironment.hpp"

#include "SorvelApp/Launch/ProcessingRunnerFactory.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/LaunchRecoveryCoordinator.hpp"
#include "SorvelApp/Support/NoteHistoryReconciliation.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/ObservableProperty.hpp"

#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include <stdexcept>

namespace sorvel {

namespace {

QCoro::Task<void> ignoreOutcome(QCoro::Task<LaunchRecoveryCoordinator::Outcome> cleaning) {
    co_await std::move(cleaning);
}

// Reads the finished records on a worker, then records what the history lacks here.
QCoro::Task<void> reconcileNoteHistory(QPointer<AppEnvironment> self,
                                       std::shared_ptr<BackgroundWorkers> workers,
                                       NoteHistoryReconciliation::Sources sources) {
    std::vector<NoteHistoryReconciliation::Note> notes;
    try {
        auto reading = workers->run([sources = std::move(sources)](std::stop_token) {
            return NoteHistoryReconciliation::finishedNotes(sources);
        });
        notes = co_await reading;
    } catch (const std::exception&) {
        co_return; // stopped: the application is quitting
    }
    AppEnvironment* environment = self.data();
    if (environment == nullptr || !environment->noteHistory())
        co_return;
    if (NoteHistoryReconciliation::recordMissing(*environment->noteHistory(), notes) > 0 &&
        environment->onChipSettingsChanged)
        environment->onChipSettingsChanged();
}

} // namespace

std::function<void(const std::string&, const std::string&)>
AppEnvironment::queueHandOff(std::shared_ptr<NoteQueue> queue,
                             std::shared_ptr<EnvironmentHolder> holder) {
    // No history entry here: recovery and the watch folder record their notes themselves.
    return [queue = std::move(queue), holder = std::move(holder)](const std::string& contents,
                                                                  const std::string& filename) {
        if (!queue)
            throw std::runtime_error("no offline note queue is available");
        queue->enqueue(contents, filename);
        EnvironmentHolder::performLater(holder, [](AppEnvironment& environment) {
            if (environment.meetingServices().noteWasQueued)
                environment.meetingServices().noteWasQueued();
        });
    };
}

void AppEnvironment::buildLaunchRecovery(Dependencies& dependencies) {
    processingRunners_ =
        std::make_shared<const ProcessingRunnerFactory>(ProcessingRunnerFactory::Dependencies{
            .settings = settings_,
            .keychain = keychain_,
            .anthropic = anthropic_,
            .makeTranscriber = std::move(dependencies.makeProcessingTranscriber),
            .log = log_,
        });
    // Recovery looks where the coordinator records.
    SessionStore sessions = recordingCoordinator_->sessionStore();
    launchRecovery_ = new LaunchRecoveryCoordinator(
        {
            .sessionStore = std::move(sessions),
            .makeRunner = [runners = processingRunners_] { return runners->recoveryRunner(); },
            .notesDestination = [settings =
                                     settings_] { return resolveNotesDestination(*settings); },
            .findUnfinished = {},
            .onVaultUnwritable = queueHandOff(noteQueue_, holder_),
            .trashItem = std::move(dependencies.launchRecoveryTrash),
            .trackReadability = {},
            .onRecovered =
                [holder = holder_](const std::filesystem::path& note) {
                    EnvironmentHolder::performLater(holder, [note](AppEnvironment& environment) {
                        environment.recordNoteHistory(note, NoteHistoryKind::meeting);
                    });
                },
            .hasRecoverableNotes = {},
            .log = log_,
        },
        this);
}

void AppEnvironment::recordNoteHistory(const std::filesystem::path& url, NoteHistoryKind kind) {
    if (noteHistory_)
        recordNow(*noteHistory_, url, kind);
    if (onChipSettingsChanged)
        onChipSettingsChanged();
}

std::optional<AppEnvironment::LaunchRecoveryDecision>
AppEnvironment::launchRecoveryCheckDecision(bool alreadyRan, int promptableSessionCount,
                                            int cleanupOnlySessionCount) {
    if (alreadyRan)
        return std::nullopt;
    if (promptableSessionCount > 0)
        return LaunchRecoveryDecision::offerSessions;
    if (cleanupOnlySessionCount > 0)
        return LaunchRecoveryDecision::silentCleanup;
    return LaunchRecoveryDecision::nothingToDo;
}

void AppEnvironment::runLaunchRecoveryCheck() {
    if (didRunLaunchRecoveryCheck_)
        return;
    if (noteHistory_) {
        // Started, not awaited: a kill between finishing a note and recording it is mended here.
        const auto queue = noteQueue_;
        reconcileNoteHistory(QPointer<AppEnvironment>(this), workers_,
                             {.ledgerDirectory = storeDirectory(
                                  [] { return WatchFolderLedger::defaultLedgerDirectory(); },
                                  "Sorvel-watchfolder-state", {}),
                              .sessions = recordingCoordinator_->sessionStore(),
                              .notesDestination = resolveNotesDestination(*settings_),
                              .noteIsQueued = [queue](const std::string& filename) {
                                  return queue != nullptr && queue->contains(filename);
                              }});
    }
    const int promptable = launchRecovery_ ? launchRecovery_->promptableSessionCount() : 0;
    // Each count reads every manifest; the second matters only when nothing is offered.
    const int cleanupOnly =
        launchRecovery_ && promptable == 0 ? launchRecovery_->cleanupOnlySessionCount() : 0;
    const auto decision = launchRecoveryCheckDecision(false, promptable, cleanupOnly);
    if (!decision)
        return;
    didRunLaunchRecoveryCheck_ = true;
    switch (*decision) {
    case LaunchRecoveryDecision::offerSessions:
        setLaunchRecoveryOffer(true);
        break;
    case LaunchRecoveryDecision::silentCleanup:
        // Started, not awaited; nothing is shown whatever it finds.
        ignoreOutcome(launchRecovery_->runSilentCleanup());
        break;
    case LaunchRecoveryDecision::nothingToDo:
        break;
    }
}

void AppEnvironment::declineLaunchRecoveryOffer() {
    setLaunchRecoveryOffer(false);
}

std::optional<QString> AppEnvironment::launchRecoveryResultText(int recovered, int failed) {
    if (recovered == 1 && failed == 0)
        return QStringLiteral("Recovered your last unfinished recording into a note.");
    if (recovered >= 2 && failed == 0)
        return QStringLiteral("Recovered %1 unfinished recordings into notes.").arg(recovered);
    if (recovered == 0 && failed == 1)
        return QStringLiteral("Couldn't recover the previous recording.");
    if (recovered == 0 && failed >= 2)
        return QStringLiteral("Couldn't recover the unfinished recordings.");
    if (recovered >= 1 && failed >= 1)
        return QStringLiteral("Recovered %1 recording(s); %2 couldn't be processed.")
            .arg(recovered)
            .arg(failed);
    return std::nullopt;
}

void AppEnvironment::setIsRecoveringSessions(bool value) {
    // Dictation gating and the model center follow this signal.
    assignAndNotify(this, isRecoveringSessions_, value,
                    &AppEnvironment::isRecoveringSessionsChanged);
}

void AppEnvironment::confirmLaunchRecovery(std::vector<std::filesystem::path> sessions) {
    setLaunchRecoveryOffer(false);
    if (sessions.empty() || isRecoveringSessions_)
        return;
    setIsRecoveringSessions(true);
    recoverSessions(QPointer<AppEnvironment>(this), std::move(sessions));
}

QCoro::Task<void> AppEnvironment::recoverSessions(QPointer<AppEnvironment> self,
                                                  std::vector<std::filesystem::path> sessions) {
    const int requested = static_cast<int>(sessions.size());
    if (AppEnvironment* environment = self.data()) {
        auto preparing = environment->prepareExclusiveProcessing();
        co_await preparing;
    }
    LaunchRecoveryCoordinator::Counts counts{.succeeded = 0, .failed = requested};
    AppEnvironment* environment = self.data();
    if (environment == nullptr)
        co_return;
    if (LaunchRecoveryCoordinator* recovery = environment->launchRecovery_) {
        try {
            auto recovering = recovery->recoverAll(std::move(sessions), std::nullopt, std::nullopt);
            counts = co_await recovering;
        } catch (const std::exception& error) {
            // A stopped or broken run counts every session as failed; they stay offered.
            if (self && self->log_)
                self->log_(std::string("[AppEnvironment] Launch recovery ended early: ") +
                           error.what());
        }
    }
    environment = self.data();
    if (environment == nullptr)
        co_return;
    if (const auto text = launchRecoveryResultText(counts.succeeded, counts.failed))
        environment->setLaunchRecoveryConfirmationText(text);
    environment->setIsRecoveringSessions(false);
}

} // namespace sorvel
