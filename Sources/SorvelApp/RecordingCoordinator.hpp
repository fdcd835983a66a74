#pragma once

#include "SorvelApp/MeetingTitleChain.hpp"
#include "SorvelApp/RecordingSettings.hpp"
#include "SorvelApp/RecordingState.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/Completion.hpp"
#include "SorvelCore/CaptureEngine/CaptureEngineDriving.hpp"
#include "SorvelCore/CaptureEngine/CaptureStartFailure.hpp"
#include "SorvelCore/CaptureEngine/SessionStore.hpp"
#include "SorvelCore/Contracts/Clock.hpp"
#include "SorvelCore/Pipeline/PipelineRunResult.hpp"
#include "SorvelCore/Pipeline/RecordedSessionProcessor.hpp"
#include "SorvelCore/Summarizer/SummaryOutcome.hpp"
#include "SorvelCore/Support/Logger.hpp"
#include "SorvelCore/Transcriber/Transcribing.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace sorvel {

class SerialExecutor;

// The state machine of one meeting at a time: starts and stops the capture engine, keeps the
// elapsed time and the microphone level while recording, writes the meeting title into the
// session manifest as it is edited, waits for the typed notes to be saved, hands the stopped
// session to processing, and turns every failure into an error state with a user message and
// an optional action title. No failure escapes it.
//
// GUI thread only: every member is called and every signal and hook runs there. Each capture
// engine gets a serial executor of its own on which its blocking start, stop and setters run;
// the coordinator awaits them. The engine's level and stream-stop callbacks arrive on audio
// threads and only queue work onto the GUI thread. Asynchronous flows are coroutines that check
// the coordinator still exists after every await; a flow whose coordinator is gone stops.
class RecordingCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString displayedMeetingTitle READ displayedMeetingTitle NOTIFY
                   displayedMeetingTitleChanged)
    Q_PROPERTY(int elapsedSeconds READ elapsedSeconds NOTIFY elapsedSecondsChanged)
    Q_PROPERTY(float currentLevelDBFS READ currentLevelDBFS NOTIFY currentLevelDBFSChanged)
    Q_PROPERTY(bool isStartingRecording READ isStartingRecording NOTIFY isStartingRecordingChanged)
    Q_PROPERTY(bool microphoneLost READ microphoneLost NOTIFY microphoneLostChanged)

public:
    using EngineFactory = std::function<std::shared_ptr<CaptureEngineDriving>()>;
    // Transcribes, summarizes and writes or queues the note of one session; throws on failure.
    // The coordinator fills the session folder, store, transcriber, vault folder, title,
    // labels, template, model and language hint; the function adds what else it needs.
    using ProcessFunction =
        std::function<QCoro::Task<PipelineRunResult>(RecordedSessionProcessor::Request)>;
    using TranscriberFactory = std::function<std::shared_ptr<Transcribing>()>;
    using SettingsProvider = std::function<RecordingSettings()>;
    // True when the session's typed notes and title are saved.
    using FinalizeNotesFunction = std::function<QCoro::Task<bool>(std::filesystem::path)>;
    using BeforeCaptureStartFunction = std::function<QCoro::Task<void>()>;

    // Everything outside the state machine. Empty functions are absent: nothing to call
    // (onRecordingStarted, onSessionStarted, beforeCaptureStart), start allowed
    // (canStartRecording), processing without waiting for the notes (finalizeNotes).
    struct Collaborators {
        // Empty: a CaptureEngine recording under sessionStore's folder with the system clock,
        // identifiers and idle-sleep preventer. Called once per start, on the GUI thread.
        EngineFactory makeCaptureEngine = {};
        ProcessFunction process;
        TranscriberFactory makeTranscriber;
        // Null: the system clock.
        std::shared_ptr<const Clock> clock = nullptr;
        SettingsProvider settingsProvider;
        SessionStore sessionStore;
        std::function<void()> onRecordingStarted = {};
        std::function<void(const std::filesystem::path&)> onSessionStarted = {};
        FinalizeNotesFunction finalizeNotes = {};
        std::function<bool()> canStartRecording = {};
        // Empty: sessionStore's updateMeetingTitle on a worker thread.
        MeetingTitleChain::PersistFunction persistTitle = {};
        BeforeCaptureStartFunction beforeCaptureStart = {};
        // Told once per recording when its microphone is lost (the user is to hear of it).
        std::function<void()> onMicrophoneLost = {};
        // Told with the user's text when a start is refused because the last meeting is still
        // being processed (the user is to hear of it at once).
        std::function<void(const QString& message)> onStartRefused = {};
        // Told with the user's text when a recording ends because its audio could not be
        // written (the user is to hear of it at once).
        std::function<void(const QString& message)> onRecordingWriteFailed = {};
        // Where refused and failed starts and failed writes are logged; empty drops the lines.
        LogSink log = nullptr;
        // Whether the input device of that identifier is connected now; asked on a worker
        // thread, every microphoneCheckInterval, while a start that failed because the chosen
        // microphone was not connected is shown. Empty: the sound server's input devices.
        std::function<bool(const std::string& uid)> microphoneConnected = {};
        std::chrono::milliseconds microphoneCheckInterval = std::chrono::seconds(2);
    };

    static constexpr const char* unsavedEarlierNotesMessage =
        "Your meeting notes from the last recording haven't been saved yet. Open the Notes tab "
        "to retry saving, copy them, or continue without them.";
    static constexpr const char* unsavedNotesMessage =
        "Your meeting notes couldn't be saved. Open the Notes tab to retry, copy them, or "
        "continue without the unsaved changes.";
    static constexpr const char* noVaultNotKeptText =
        "No vault is chosen, and Sorvel couldn't keep the note to add to one later";
    static constexpr const char* titleOfOtherRecordingText =
        "The meeting title belongs to a different recording. Keep your notes and retry.";
    static constexpr const char* recoveredTitle = "Recovered Meeting";
    static constexpr const char* recordingsDirectoryVariable = "SORVEL_RECORDINGS_DIR";
    static constexpr const char* refusedWhileTranscribingMessage =
        "Recording didn't start: Sorvel is still transcribing your last meeting. Try again when "
        "its note is ready.";
    static constexpr const char* needsAccessMessage =
        "Could not start recording. Sorvel needs microphone and system-audio access.";
    static constexpr const char* soundServerNotAnsweringMessage =
        "Sorvel couldn't reach the sound server: it isn't answering, so recording didn't start.";
    static constexpr const char* soundServerUnreachableMessage =
        "Sorvel couldn't reach the sound server, so recording didn't start.";
    static constexpr const char* microphoneNotConnectedMessage =
        "Recording didn't start: the chosen microphone isn't connected. Choose another "
        "microphone, or System Default.";
    static constexpr const char* startFailedPrefix = "Recording didn't start: ";
    static constexpr const char* refusedWhileSummarizingMessage =
        "Recording didn't start: Sorvel is still summarizing your last meeting. Try again when "
        "its note is ready.";

    explicit RecordingCoordinator(Collaborators collaborators, QObject* parent = nullptr);
    ~RecordingCoordinator() override;
    RecordingCoordinator(const RecordingCoordinator&) = delete;
    RecordingCoordinator& operator=(const RecordingCoordinator&) = delete;

    // Starts, stops or ignores by state; returns at once. From recording the state becomes
    // transcribing before this returns; a start keeps the current state until it ends.
    void toggle();
    // Awaits the newest start, stop or resumed processing, if any; never throws.
    QCoro::Task<void> waitForInFlightToggle();
    // Processes the session held back by unsaved notes, or shows its held-back stop failure.
    // Acts only while no start is under way and the state is idle, done, queued or error.
    void resumeAfterNotesResolved();
    // error becomes idle; any other state stays.
    void dismissError();
    // The offline queue wrote the note of queued(filename) into the vault at noteURL: that
    // queued state becomes done(noteURL); any other state stays.
    void queuedNoteWasWritten(const std::string& filename, const std::filesystem::path& noteURL);
    // transcribing becomes summarizing; any other state stays.
    void markSummarizing();
    // The system-audio stream ended from outside: stops while recording, remembers the stop
    // while a start is under way, else nothing.
    void handleExternalSystemStreamStop();
    // The running capture's microphone was lost: remembered until the next start and told to
    // onMicrophoneLost once; the recording goes on.
    void handleMicrophoneLost();
    // The running capture could not write its audio (the system's error number): remembered
    // until the next start, logged and told to onRecordingWriteFailed once, and the recording
    // is stopped as if the user had pressed Stop (what was written goes on to processing). A
    // failure during a start is applied once the start succeeded.
    void handleWriteFailure(int errorNumber);

    // Writes the current title for that session once more after every earlier write, then
    // closes the chain. Throws SorvelError::captureFailed for another folder, or the write's
    // failure when it loses a title the user typed (the chain stays open, so a later flush
    // retries); a failed write of a title nobody typed, or of the one already on disk, is only
    // logged and closes the chain.
    QCoro::Task<void> flushTitle(std::filesystem::path sessionDir);
    // Closes the chain and falls back to the last confirmed title ("Recovered Meeting" when
    // none was confirmed).
    void discardUnsavedTitle();

    const RecordingState& state() const { return state_; }
    QString title() const { return title_; }
    // Every assignment, also of an equal value, writes the title while recording.
    void setTitle(const QString& title);
    const NotesSaveState& titleSaveState() const { return titleChain_->saveState(); }
    QString displayedMeetingTitle() const;
    int elapsedSeconds() const { return elapsedSeconds_; }
    float currentLevelDBFS() const { return currentLevelDBFS_; }
    SummaryOutcome lastSummaryOutcome() const { return lastSummaryOutcome_; }
    SummaryFormat summaryFormatDraft() const { return summaryFormatDraft_; }
    void setSummaryFormatDraft(SummaryFormat format);
    const std::optional<std::filesystem::path>& activeSessionDir() const {
        return activeSessionDir_;
    }
    bool isStartingRecording() const { return isStarting_; }
    // The current (or last) recording's microphone was lost; false again at the next start.
    bool microphoneLost() const { return microphoneLost_; }
    // Why the current (or last) recording ended early because its audio could not be written;
    // none again at the next start.
    const std::optional<QString>& writeFailureMessage() const { return writeFailureMessage_; }
    // Whether toggle() would refuse a start now: the last meeting is being transcribed or
    // summarized.
    bool startIsRefused() const;
    const SessionStore& sessionStore() const { return sessionStore_; }

    // Hooks of the composition root, called after every real change.
    void setOnStateChange(std::function<void(const RecordingState&)> hook);
    void setOnStartStateChange(std::function<void(bool)> hook);

    // Maps any failure to an error state with its user message and action title.
    static RecordingState errorState(const std::exception_ptr& error);
    // No vault is chosen and the queue could not keep the note: the queue's cause, if told.
    static RecordingState notKeptWithoutVaultState(const std::exception_ptr& failure);
    // A failed start by its cause: a server that does not answer or cannot be reached is named
    // so and offers "Try again"; a chosen microphone that is not connected offers to choose
    // another; only a refusal keeps the access wording with "Grant access…"; any other cause is
    // told in its own words with "Try again".
    static RecordingState startFailureState(const CaptureStartFailure& failure);
    // "Recording stopped: " and why the audio could not be written, for an error number.
    static QString writeFailureMessageFor(int errorNumber);
    // "Meeting yyyy-MM-dd HH:mm" in local time.
    static QString defaultTitle(double secondsSince1970);
    // SORVEL_RECORDINGS_DIR when present (any value), else the default recordings folder.
    static std::filesystem::path
    resolveRecordingsBaseDirectory(const std::map<std::string, std::string>& environment);

Q_SIGNALS:
    void stateChanged();
    void titleChanged();
    void titleSaveStateChanged();
    void displayedMeetingTitleChanged();
    void elapsedSecondsChanged();
    void currentLevelDBFSChanged();
    void lastSummaryOutcomeChanged();
    void summaryFormatDraftChanged();
    void activeSessionDirChanged();
    void isStartingRecordingChanged();
    void microphoneLostChanged();
    void writeFailureMessageChanged();
    // A start was refused with this text; the state did not change.
    void startRefused(const QString& message);

private:
    // One engine and the thread its blocking calls run on.
    struct EngineLane;

    static QCoro::Task<void> runStart(QPointer<RecordingCoordinator> self);
    static QCoro::Task<void> runStop(QPointer<RecordingCoordinator> self);
    // The session's lock, when the recording handed one on, goes to the processing run.
    static QCoro::Task<void> runProcessing(QPointer<RecordingCoordinator> self,
                                           std::filesystem::path sessionDir,
                                           std::shared_ptr<FolderLock> sessionLock);
    static QCoro::Task<void> runFlush(QPointer<RecordingCoordinator> self,
                                      std::filesystem::path sessionDir);
    // Each makes one awaited step, so the sequences above await only named tasks.
    QCoro::Task<void> prepareCapture();
    std::shared_ptr<EngineLane> makeEngineLane() const;
    QCoro::Task<void> installLevelHandler(const std::shared_ptr<EngineLane>& lane);
    QCoro::Task<void> installStreamStopHandler(const std::shared_ptr<EngineLane>& lane);
    static QCoro::Task<std::filesystem::path> startEngine(const std::shared_ptr<EngineLane>& lane,
                                                          const RecordingSettings& settings);
    static QCoro::Task<CaptureEngineDriving::StoppedSession>
    stopEngine(const std::shared_ptr<EngineLane>& lane);
    QCoro::Task<bool> finalizeNotesFor(const std::filesystem::path& sessionDir);
    // Throws before processing starts when no vault folder is configured.
    QCoro::Task<PipelineRunResult> startProcessing(const std::filesystem::path& sessionDir,
                                                   std::shared_ptr<FolderLock> sessionLock);
    QCoro::Task<void> markAfterFailure(std::exception_ptr error, std::filesystem::path sessionDir);

    void beginStop();
    void completeStart(const std::filesystem::path& sessionDir);
    void holdBackSession(const std::filesystem::path& sessionDir, std::exception_ptr stopError,
                         std::shared_ptr<FolderLock> sessionLock);
    void setState(RecordingState state);
    void setStarting(bool starting);
    void setMicrophoneLost(bool lost);
    void setWriteFailureMessage(const std::optional<QString>& message);
    void refuseStartWhileProcessing();
    // While the shown error is a start that found the chosen microphone missing: asks again
    // after an interval whether it is back (or another one chosen), and then clears the error.
    void watchForMicrophone();
    static QCoro::Task<void> checkMicrophone(QPointer<RecordingCoordinator> self);
    void setElapsedSeconds(int seconds);
    void setLevel(float decibels);
    void setActiveSessionDir(const std::filesystem::path& sessionDir);
    void setRememberedMeetingTitle(const QString& title);
    void updateElapsed();
    void refreshDisplayedTitle();
    void queueTitleWrite();
    // The title to write and to process: trimmed, or the default title of the start.
    QString effectiveTitle() const;
    // The title the user typed for this recording, not yet on disk.
    bool hasUnsavedTypedTitle() const;
    // At a recording's failed end: clears the title when it is still the one the start (or a
    // discard) assigned.
    void releaseStartAssignedTitle();
    double now() const;

    RecordingState state_ = RecordingState::idle();
    std::function<void(const RecordingState&)> onStateChange_;
    std::function<void(bool)> onStartStateChange_;
    QString title_;
    QString rememberedMeetingTitle_;
    // The title the coordinator itself gave the current recording; empty when the user's.
    QString startAssignedTitle_;
    QString displayedTitle_;
    int elapsedSeconds_ = 0;
    float currentLevelDBFS_ = -160.0f;
    SummaryOutcome lastSummaryOutcome_ = SummaryOutcome::skippedNoSummarizer;
    SummaryFormat summaryFormatDraft_ = SummaryFormat::meeting;
    std::optional<std::filesystem::path> activeSessionDir_;

    const EngineFactory makeCaptureEngine_;
    const ProcessFunction process_;
    const TranscriberFactory makeTranscriber_;
    const std::shared_ptr<const Clock> clock_;
    const SettingsProvider settingsProvider_;
    const SessionStore sessionStore_;
    const std::function<void()> onRecordingStarted_;
    const std::function<void(const std::filesystem::path&)> onSessionStarted_;
    const FinalizeNotesFunction finalizeNotes_;
    const std::function<bool()> canStartRecording_;
    const BeforeCaptureStartFunction beforeCaptureStart_;
    const std::function<void()> onMicrophoneLost_;
    const std::function<void(const QString&)> onStartRefused_;
    const std::function<void(const QString&)> onRecordingWriteFailed_;
    const std::function<bool(const std::string&)> microphoneConnected_;
    const Logger log_;
    const std::shared_ptr<BackgroundWorkers> workers_;

    MeetingTitleChain* titleChain_;
    std::shared_ptr<EngineLane> captureEngine_;
    std::optional<double> recordingStartedAt_;
    QTimer elapsedTimer_;
    std::optional<Completion<void>> inFlightToggle_;
    bool isStarting_ = false;
    bool pendingExternalStop_ = false;
    bool microphoneLost_ = false;
    std::optional<QString> writeFailureMessage_;
    // A write failure reported while the start was still under way.
    std::optional<int> pendingWriteFailure_;
    // The microphone a shown start failure found missing, while that error is shown.
    std::optional<std::string> missingMicrophone_;
    QTimer microphoneCheck_;
    std::optional<std::filesystem::path> blockedStopSessionDir_;
    std::exception_ptr blockedStopCaptureError_;
    // Kept while the session waits for its notes: no other process takes it meanwhile.
    std::shared_ptr<FolderLock> blockedStopSessionLock_;
};

} // namespace sorvel
