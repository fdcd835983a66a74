// The note queue, the note history and the vault presenter, and the meeting-processing seams
// they answer. A seam the caller filled (tests inject their own) is left as it is.
#include "SorvelApp/AppEnvironmentServices.hpp"
#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelApp/Support/StoreFolder.hpp"

#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/NoteIndexService.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/RecordFiles.hpp"
#include "SorvelApp/Support/RecordingNotifier.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelCore/Pipeline/UniqueNoteDates.hpp"

#include "SorvelCore/WatchFolder/VaultNoteIndex.hpp"

#include <QUrl>

#include <chrono>

namespace sorvel {

namespace {

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

void AppEnvironment::Services::buildNoteQueue() {
    const auto folder = StoreFolder::resolve([] { return NoteQueue::defaultQueueDirectory(); },
                                             "Sorvel-queue", log_);
    if (!folder)
        return;
    noteQueue_ = std::make_shared<NoteQueue>(
        *folder, NotesDestination::writer(settings_), nullptr, NoteReplacement::systemRename, log_,
        [settings = settings_] { return NotesDestination::vault(*settings); }, noteIndex_);
    if (!meetingProcessing_->services().enqueueNote)
        meetingProcessing_->services().enqueueNote =
            [queue = noteQueue_](const std::string& contents, const std::string& filename) {
                queue->enqueue(contents, filename);
            };
}

void AppEnvironment::Services::buildNoteHistory() {
    const auto folder = StoreFolder::resolve(
        [] { return NoteHistoryStore::defaultHistoryDirectory(); }, "Sorvel-history", log_);
    if (!folder)
        return;
    noteHistory_ = std::make_shared<NoteHistoryStore>(*folder);
    if (!meetingProcessing_->services().noteDates) {
        // The pipelines' workers ask it: a store of their own on the same records, read under
        // the dating's lock only.
        auto recorded = std::make_shared<NoteHistoryStore>(*folder);
        meetingProcessing_->services().noteDates = std::make_shared<UniqueNoteDates>(
            [recorded](double second) { return recorded->holdsNoteDated(second); });
    }
    if (!meetingProcessing_->services().recordMeetingHistory)
        meetingProcessing_->services().recordMeetingHistory =
            [history = noteHistory_](const std::filesystem::path& url) {
                // A failed run has no note path; the store refuses an empty or relative one.
                recordNow(*history, url, NoteHistoryKind::meeting);
            };
}

void AppEnvironment::Services::buildNoteIndex() {
    const auto folder = StoreFolder::resolve(
        [] { return RecordFiles::defaultStoreFolder("note-index"); }, "Sorvel-note-index", log_);
    noteIndex_ = std::make_shared<VaultNoteIndex>(VaultNoteIndex::Request{
        .storeFile = folder ? std::optional(*folder / "notes.index") : std::nullopt});
    noteIndexService_ = std::make_unique<NoteIndexService>(NoteIndexService::Request{
        .index = noteIndex_,
        .folders = [settings = settings_] { return NotesDestination::vaultFolders(*settings); },
        .vaultThere = [settings = settings_] { return NotesDestination::isVaultThere(*settings); },
    });
}

void AppEnvironment::Services::recordNow(
    const NoteHistoryStore& history, const std::filesystem::path& url, NoteHistoryKind kind,
    const std::optional<WatchFileOutcome::ReplacedNote>& replaced) {
    history.record(QUrl::fromLocalFile(QString::fromStdString(url.string())), kind, nowSeconds(),
                   replaced ? std::optional(NoteHistoryStore::NoteMarks{
                                  .identity = replaced->identity, .sha256 = replaced->sha256})
                            : std::nullopt);
}

void AppEnvironment::Services::buildVaultErrorPresenter() {
    if (!noteQueue_) {
        if (log_)
            log_("[AppEnvironment] No note queue: vault problems are not shown");
        return;
    }
    QPointer<AppEnvironment> weak(&root_);
    vaultErrorPresenter_ = std::make_unique<VaultErrorPresenter>(VaultErrorPresenter::Dependencies{
        .probe = [settings = settings_] { return NotesDestination::probeVault(*settings); },
        .queue = noteQueue_,
        // A missing output folder is made for notes that wait, not by every reachable probe.
        .vaultFolder =
            [settings = settings_, queue = noteQueue_] {
                return queue->pendingCount() > 0 ? NotesDestination::prepareForWriting(*settings)
                                                 : NotesDestination::resolve(*settings);
            },
        .openVaultSettings =
            [weak] {
                if (AppEnvironment* environment = weak.data())
                    environment->openVaultSettings();
            },
        .mountChanges = nullptr,
        .hiddenNotes = {.seen = NotesDestination::hiddenNotesSeen(settings_),
                        .notify =
                            [center = notificationCenter_](const QString& text) {
                                // Started, not awaited: Home tells the same whether or not it is
                                // posted.
                                RecordingNotifier::postHiddenNotes(text, center);
                            }},
    });
    if (noteHistory_)
        // A note queued for one vault and written into another is listed where it is, and
        // whatever lists queued notes learns that they are in the vault now.
        QObject::connect(
            vaultErrorPresenter_.get(), &VaultErrorPresenter::notesLanded,
            vaultErrorPresenter_.get(),
            [history = noteHistory_, root = &root_](const std::filesystem::path& folder,
                                                    const std::vector<std::string>& filenames,
                                                    const NoteQueue::TookPlaces& tookPlaces) {
                for (const std::string& name : filenames) {
                    const auto url =
                        QUrl::fromLocalFile(QString::fromStdString((folder / name).string()));
                    history->relocate(url);
                    // Its record follows what landed: a whole memo's note that took its first
                    // part's note's place (wherever its user put that one), or one that went
                    // beside it, has no record of its own.
                    const auto earlier = tookPlaces.find(name);
                    history->record(url, NoteHistoryKind::voiceNote, nowSeconds(),
                                    earlier != tookPlaces.end()
                                        ? std::optional(NoteHistoryStore::NoteMarks{
                                              .identity = earlier->second.identity,
                                              .sha256 = earlier->second.sha256})
                                        : std::nullopt);
                }
                Q_EMIT root->noteHistoryChanged();
            });
    if (!meetingProcessing_->services().noteWasQueued)
        meetingProcessing_->services().noteWasQueued = [presenter =
                                                            QPointer(vaultErrorPresenter_.get())] {
            // Started, not awaited: the re-probe and any flush finish on their own.
            if (presenter)
                presenter->noteWasQueued();
        };
}

void AppEnvironment::Services::settleQueuedMeetingNote() {
    RecordingCoordinator& coordinator = *recordingCoordinator_;
    const RecordingState& state = coordinator.state();
    if (state.stateCase() != RecordingState::Case::queued || !noteQueue_)
        return;
    const std::string filename = state.noteFilename();
    const auto destination = NotesDestination::resolve(*settings_);
    if (!destination || noteQueue_->contains(filename))
        return;
    // Out of the queue and at its place: a flush wrote it (or found the same note there).
    const std::filesystem::path note = *destination / filename;
    std::error_code error;
    if (std::filesystem::is_regular_file(note, error))
        coordinator.queuedNoteWasWritten(filename, note);
}

} // namespace sorvel
