// The tray panel's model and the note functions behind it.
#include "SorvelApp/AppEnvironmentServices.hpp"

#include "SorvelApp/MainWindow/PersonalNotesController.hpp"
#include "SorvelApp/MeetingRetry.hpp"
#include "SorvelApp/Panel/PanelViewModel.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/NoteHistoryWhereabouts.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelApp/Support/StoreFolder.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include "SorvelApp/WindowRouting.hpp"

namespace sorvel {

namespace {

// Builds the panel's view model from closures over services that already exist, and holds the
// helpers those closures run. A re-summarize goes through the shared retry and then updates the
// history record; a look-up goes from a note to its history entry and on to places computed at
// that moment. Stores are captured as shared pointers and the notes controller and meeting
// processing as weak ones, checked at each call. The build step copies these pointers once, so the
// coordinator, routing, history, queue, notes controller and meeting processing must be built
// before it runs.
QCoro::Task<bool> retryNotesWith(QPointer<PersonalNotesController> controller) {
    PersonalNotesController* current = controller.data();
    if (current == nullptr)
        co_return false;
    const bool saved = co_await current->retrySave();
    co_return saved;
}

// A summary written into the note changes its bytes: the history's record keeps what the note
// is now known by.
QCoro::Task<RetryUIResult> retryFollowedByHistory(std::shared_ptr<MeetingRetry> retry,
                                                  std::shared_ptr<NoteHistoryStore> history,
                                                  std::filesystem::path note, SummaryFormat format,
                                                  std::optional<std::string> instructions,
                                                  std::string key) {
    // The path is passed on without a move because it is needed again after the await. The
    // coroutine takes its parameters by value, so its frame keeps the retry, the history and the
    // path alive while it is suspended.
    RetryUIResult result =
        co_await retry->retry(note, format, std::move(instructions), std::move(key));
    // A failed retry leaves the history record as it was. A missing history is passed over, and
    // the caller gets the same result either way.
    if (result.isSuccess() && history)
        history->noteRewritten(QUrl::fromLocalFile(QString::fromStdString(note.string())));
    co_return result;
}

} // namespace

// Settings, queue and vault presenter may each be null. Without settings the addresses stay as
// recorded and there is no vault; without the queue the note counts as not queued; without the
// presenter, which is built after the panel's model, the vault counts as not there.
NoteHistoryWhereabouts::Places
AppEnvironment::Services::notePlaces(const NoteHistoryEntry& entry) const {
    const auto vault = settings_ ? NotesDestination::vault(*settings_) : std::nullopt;
    const auto now = [&](const QUrl& at) {
        const std::filesystem::path file(at.toLocalFile().toStdString());
        return settings_ ? NotesDestination::notePathNow(*settings_, file) : file;
    };
    // The queue is asked by bare file name, so an entry at /v/Meetings/a.md is looked up as a.md.
    // The ledger's fallback name must stay equal to the one in buildWatchFolder, or a look-up
    // could read another folder than the watch folder writes to. No log is passed here, because
    // this runs for a look-up and not once at start.
    return {
        .vault = vault,
        .recordedNow = now(entry.noteURL),
        .lastSeenNow = entry.lastSeenURL ? std::optional(now(*entry.lastSeenURL)) : std::nullopt,
        .vaultThere = vaultErrorPresenter_ != nullptr &&
                      vaultErrorPresenter_->reachability().state().isVaultConnected(),
        .queued =
            noteQueue_ != nullptr && noteQueue_->contains(entry.noteURL.fileName().toStdString()),
        .ledgerDirectory =
            StoreFolder::resolve([] { return WatchFolderLedger::defaultLedgerDirectory(); },
                                 "Sorvel-watchfolder-state", {}),
        .noteIndex = noteIndex_,
    };
}

void AppEnvironment::Services::buildPanelViewModel() {
    meetingRetry_ = std::make_shared<MeetingRetry>(MeetingRetry::Dependencies{
        .settings = settings_,
        .makeSummarizer = [anthropic = anthropic_] { return anthropic.makeSummarizer(); },
    });
    // The closures below share this retry instead of reading the member, so a re-summarize still
    // in flight keeps its MeetingRetry even if the services go away meanwhile.
    const auto retry = meetingRetry_;
    const QPointer<PersonalNotesController> notes(notesController_.get());
    // The coordinator goes in as a plain pointer. Services declares it before the panel's model,
    // so it is destroyed after the model that uses it.
    panelViewModel_ = std::make_unique<PanelViewModel>(PanelViewModel::Collaborators{
        .coordinator = recordingCoordinator_.get(),
        .settings = settings_,
        .openSettings = routing_->openSettingsAction(),
        .apiKeyProvider = [keychain = keychain_] { return keychain->load("default"); },
        .retry =
            [retry, history = noteHistory_](std::filesystem::path note, SummaryFormat format,
                                            std::optional<std::string> instructions,
                                            std::string key) {
                return retryFollowedByHistory(retry, history, std::move(note), format,
                                              std::move(instructions), std::move(key));
            },
        .canSummarize =
            [retry](const std::filesystem::path& note) { return retry->canSummarize(note); },
        .pendingScan = [retry] { return retry->pendingScan(); },
        // Without the controller nothing is blocked and there is nothing to save, copy or
        // give up.
        .notesBlockedProvider =
            [meeting = QPointer<MeetingProcessing>(meetingProcessing_.get())] {
                const MeetingProcessing* current = meeting.data();
                return current != nullptr && current->notesBlocked();
            },
        .notesRetrySaveAction = [notes] { return retryNotesWith(notes); },
        .notesCopyAction =
            [notes] {
                if (PersonalNotesController* current = notes.data())
                    current->copyNotes();
            },
        .notesConfirmLossAction =
            [notes] {
                if (PersonalNotesController* current = notes.data())
                    current->continueWithoutUnsavedChanges();
            },
        .requestNotesPaneAction = routing_->requestNotesPaneAction(),
        .newestNote = [history = noteHistory_]() -> std::optional<std::filesystem::path> {
            if (!history)
                return std::nullopt;
            // One entry is enough for the newest note. Its recorded address is turned into a path
            // without a check that the file is still there; finding a moved note is the work of
            // the look-up below.
            const auto newest = history->recent(1);
            if (newest.empty())
                return std::nullopt;
            return std::filesystem::path(newest.front().noteURL.toLocalFile().toStdString());
        },
        .isQueued =
            [queue = noteQueue_](const std::string& filename) {
                return queue != nullptr && queue->contains(filename);
            },
        .lookUpNote =
            [this](const std::filesystem::path& note) {
                // The places are handed over as a callback because they depend on the entry the
                // look-up finds. Capturing this is sound only while the model, and whatever copies
                // the closure, does not outlive Services, which owns the model.
                return NoteHistoryWhereabouts::lookUp(
                    noteHistory_, note,
                    [this](const NoteHistoryEntry& entry) { return notePlaces(entry); });
            },
    });
    // The footer names the newest note, whichever road put it in the history.
    QObject::connect(&root_, &AppEnvironment::noteHistoryChanged, panelViewModel_.get(),
                     &PanelViewModel::refreshNewestNote);
}

} // namespace sorvel
