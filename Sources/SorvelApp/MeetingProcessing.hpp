#pragma once

#include "SorvelApp/Platform/APIKeyStoring.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Support/AnthropicEndpoint.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/RecordingErrorAction.hpp"
#include "SorvelCore/Pipeline/NoteDating.hpp"
#include "SorvelCore/Support/Log.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sorvel {

class BackgroundWorkers;

// The meeting road around the recording coordinator: the functions the coordinator is built
// with (settings snapshots, the transcriber of a run, the start gate, the typed-notes hooks,
// the processing of a stopped meeting with its summarizer), and the history and offline-queue
// follow-ups of the notes it produces. Each run reads the settings and the key when it runs,
// so a change in Settings applies to the next run.
//
// GUI thread only, except where a member says otherwise. Callbacks it hands out hold it
// weakly: once it is gone they answer as when a service is absent.
class MeetingProcessing : public QObject {
    Q_OBJECT
public:
    // Services of other areas that the meeting functions reach. Each member still empty is a
    // service that is not there, and the functions then behave as without it: notes never
    // blocked, finalizing succeeds, nothing queued (queueing fails), no history, nothing to
    // wait for, no notification delivered.
    struct Services {
        // The notes controller holds an earlier session whose notes are unsaved. GUI thread.
        std::function<bool()> notesBlocked = {};
        // A meeting's typed notes start (new session folder). GUI thread.
        std::function<void(const std::filesystem::path&)> beginNotesSession = {};
        // Writes the session's last typed notes; true when saved. GUI thread.
        std::function<QCoro::Task<bool>(std::filesystem::path)> finalizeNotes = {};
        // Puts a rendered note into the offline queue; throws when it cannot. Any thread.
        std::function<void(const std::string& contents, const std::string& filename)> enqueueNote =
            {};
        // The vault presenter re-probes the vault after a note was queued. GUI thread.
        std::function<void()> noteWasQueued = {};
        // Dates every fresh note so that no two of the program's notes share a date; shared by
        // every pipeline. Any thread.
        std::shared_ptr<NoteDating> noteDates = nullptr;
        // Records a meeting note (written or queued) in the note history. GUI thread.
        std::function<void(const std::filesystem::path&)> recordMeetingHistory = {};
        // The dictation side of prepareForMeetingCapture / prepareExclusiveProcessing.
        std::function<QCoro::Task<void>()> prepareForMeetingCapture = {};
        std::function<QCoro::Task<void>()> prepareExclusiveProcessing = {};
        // Posts "Recording started - everything you hear is recorded". GUI thread.
        std::function<void()> postRecordingStarted = {};
        // Posts that the recording's microphone was lost. GUI thread.
        std::function<void()> postMicrophoneLost = {};
        // Posts that the recording stopped because its audio could not be written, with the
        // user's text. GUI thread.
        std::function<void(const QString& message)> postRecordingStopped = {};
        // Posts a start-failure notification; true when it was delivered. GUI thread.
        using PostStartFailure = std::function<QCoro::Task<bool>(
            QString message, std::optional<RecordingErrorAction> action)>;
        PostStartFailure postStartFailure = {};
    };

    struct Dependencies {
        std::shared_ptr<AppSettingsStore> settings;
        std::shared_ptr<APIKeyStoring> keychain;
        // Where summaries are sent.
        AnthropicEndpoint anthropic = AnthropicEndpoint::official();
        // The workers processing runs on.
        std::shared_ptr<BackgroundWorkers> workers;
        // Seams of other services; the composition root fills the ones left empty as it builds
        // those services.
        Services services = {};
        LogSink log = nullptr;
    };

    explicit MeetingProcessing(Dependencies dependencies, QObject* parent = nullptr);

    struct StartGateDecision {
        bool allowed = true;
        bool surfacesNotesPane = false;
        friend bool operator==(const StartGateDecision&, const StartGateDecision&) = default;
    };
    // Blocked (earlier notes unsaved): refuse the start and show the notes pane.
    static StartGateDecision startGateDecision(bool blocked);
    // The recording settings of this moment. Any thread (reads the settings store only).
    static RecordingSettings recordingSettingsSnapshot(const AppSettingsStore& settings);
    // The user text of a failed re-summarize: the retrier's and summarizer's cases worded for
    // the user, anything else "Couldn't regenerate the summary: " and its description.
    static QString retryFailureMessage(const std::exception_ptr& error);

    // The coordinator's collaborators over these functions, with the capture-engine factory
    // given (empty: a CaptureEngine per start) and the recordings folder of the process
    // environment (SORVEL_RECORDINGS_DIR), read now.
    RecordingCoordinator::Collaborators
    collaborators(RecordingCoordinator::EngineFactory makeCaptureEngine);
    // The coordinator built with those collaborators: a run marks its summary step on it and
    // takes its meeting's summary format. Held weakly.
    void attachCoordinator(RecordingCoordinator& coordinator);

    // The notes controller holds an earlier session whose notes are unsaved (never without
    // the notesBlocked seam).
    bool notesBlocked() const { return services_.notesBlocked && services_.notesBlocked(); }

    const Services& services() const { return services_; }
    // For the composition root filling the seams of services built after this object.
    Services& services() { return services_; }

    // Settle dictation before a meeting captures audio, or before a speech model other than
    // dictation's runs. With no dictation seam there is nothing to settle and they end at once.
    // Never throw.
    QCoro::Task<void> prepareForMeetingCapture();
    QCoro::Task<void> prepareExclusiveProcessing();
    // prepareExclusiveProcessing for the runs of other services (recovery, the watch folder),
    // holding this object weakly: once it is gone there is nothing to settle.
    std::function<QCoro::Task<void>()> exclusiveProcessingPreparation();
    // Follow-ups of a processing run: a written note goes into the note history; a queued one
    // makes the vault presenter re-probe and goes into the history under the place it will
    // have in the vault. Each then emits meetingNoteRecorded.
    void recordMeetingNoteInHistory(const std::filesystem::path& url);
    void noteWasQueuedForMeeting(const std::string& filename);
    // The offline-queue hand-off of recovery and the watch folder: the note goes into the
    // queue (a failure, or no queue, fails the run), then the vault presenter re-probes on the
    // GUI thread. No history entry: those runs record their notes themselves. Any thread.
    std::function<void(const std::string&, const std::string&)>
    queueHandOff(std::shared_ptr<NoteQueue> queue);
    // As queueHandOff, for a whole memo's note that is to take the place of its earlier note.
    using ReplacingQueueHandOff =
        std::function<void(const std::string& contents, const std::string& filename,
                           const std::optional<NoteQueue::EarlierNote>& replaces)>;
    ReplacingQueueHandOff replacingQueueHandOff(std::shared_ptr<NoteQueue> queue);

Q_SIGNALS:
    // A start was refused or a meeting's notes could not be saved: the notes pane is to show.
    void notesPaneRequested();
    // A meeting note went into the history (written or queued).
    void meetingNoteRecorded();

private:
    std::shared_ptr<AppSettingsStore> settings_;
    std::shared_ptr<APIKeyStoring> keychain_;
    AnthropicEndpoint anthropic_;
    std::shared_ptr<BackgroundWorkers> workers_;
    Services services_;
    LogSink log_;
    QPointer<RecordingCoordinator> coordinator_;
};

} // namespace sorvel
