#pragma once

#include "SorvelApp/Dictation/DictationWarmState.hpp"
#include "SorvelApp/RecordingState.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/Completion.hpp"
#include "SorvelApp/Support/DictationTriggerMode.hpp"
#include "SorvelCore/Support/Log.hpp"
#include "SorvelCore/Transcriber/ModelPreparationState.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace sorvel {

class AccessibilityPreflight;
class AppSettingsStore;
class DictationAudioStore;
class DictationController;
class DictationFailurePresenter;
class DictationHistoryStore;
class DictationHotkey;
class DictationIndicatorPresenting;
class DictationModelPreparation;
class DictationRecording;
class DictationResidencyCoordinator;
class DictationTranscribing;
class FnKeyMonitor;
class GlobalShortcutRegistry;
class InputMonitoringPreflight;
class TextInserting;

// The dictation stack of the composition root and the rules that gate it: when dictation may
// run and keep its model loaded, what is cancelled and awaited before a meeting is captured or
// another speech model runs, when models may change, how the trigger is armed, what a trigger
// press does, and the one dictation-model preparation at a time.
//
// GUI thread only, except the transcriber's keep-warm rule, which reads the settings and the
// warm state's flag (under its lock) on whatever thread the transcriber runs. The asynchronous
// operations hold this object weakly and stop when it is gone. Nothing here throws.
class DictationServices : public QObject {
    Q_OBJECT
public:
    // What the rules read of the rest of the application, each asked at the moment of use.
    // An empty member is a service that is not there: idle, not preparing, nothing blocked.
    struct Surroundings {
        std::function<RecordingState::Case()> recordingState = {};
        std::function<bool()> isStartingRecording = {};
        std::function<bool()> isWatchProcessing = {};
        std::function<bool()> isRecoveringSessions = {};
        // Typed meeting notes that could not be saved.
        std::function<bool()> notesBlocked = {};
        std::function<bool()> modelCenterIsPreparing = {};
        std::function<std::optional<QString>()> modelCenterStatusText = {};
        std::function<void()> refreshModelCenter = {};
    };

    struct Dependencies {
        std::shared_ptr<AppSettingsStore> settings;
        // Null: workers of its own.
        std::shared_ptr<BackgroundWorkers> workers = nullptr;
        // Null: no shortcut trigger (no X11 display).
        GlobalShortcutRegistry* shortcuts = nullptr;
        Surroundings surroundings = {};
        LogSink log = standardErrorLogSink();

        // Every member below left empty gets the system's.
        // Dictation speech-to-text; default a DictationTranscriber over the dictation model
        // setting, whose loading reports its stages and whose residency can be asked.
        std::shared_ptr<DictationTranscribing> transcriber = nullptr;
        std::function<void(const ModelStateCallback&, std::stop_token)> prewarmReporting = {};
        std::function<bool()> isModelResident = {};
        std::shared_ptr<DictationRecording> recorder = nullptr;
        std::shared_ptr<TextInserting> inserter = nullptr;
        // Default: the listening indicator panel.
        std::shared_ptr<DictationIndicatorPresenting> indicator = nullptr;
        std::function<bool()> accessibilityCheck = {};
        std::function<bool()> inputMonitoringCheck = {};
        QString inputFolder = QStringLiteral("/dev/input");
        // The application's one history store; null: a store of its own over historyDirectory.
        std::shared_ptr<DictationHistoryStore> historyStore = nullptr;
        // Default: the dictation history's own folder, else its fallback.
        std::optional<std::filesystem::path> historyDirectory = std::nullopt;
        std::optional<std::filesystem::path> failedAudioDirectory = std::nullopt;
        // Post the dictation-failure and dictation-blocked notifications; true when delivered.
        std::function<QCoro::Task<bool>()> postDictationFailure = {};
        std::function<QCoro::Task<bool>()> postDictationBlocked = {};
        // Marks a shown window as wanting attention (the X11 urgency hint).
        std::function<void()> requestAttention = {};
        std::function<double()> clock = {};
    };

    explicit DictationServices(Dependencies dependencies, QObject* parent = nullptr);
    ~DictationServices() override;
    DictationServices(const DictationServices&) = delete;
    DictationServices& operator=(const DictationServices&) = delete;

    // --- Pure predicates ------------------------------------------------------------------
    static bool meetingIsBusy(RecordingState::Case state);
    static bool shouldBlockDictationForJobs(bool isStartingRecording,
                                            RecordingState::Case recordingState,
                                            bool isWatchProcessing, bool isRecovering,
                                            bool allowCoexistence);
    static bool shouldBlockDictationDuringMeeting(RecordingState::Case recordingState,
                                                  bool allowedDuringMeeting);
    static bool shouldKeepDictationModelWarm(bool dictationEnabled, bool keep);
    static std::optional<DictationTriggerMode>
    resolvedDictationTriggerMode(bool dictationEnabled, DictationTriggerMode selectedMode,
                                 bool inputMonitoringGranted);

    // --- Derived values ---------------------------------------------------------------------
    // Listening, transcribing, inserting or cancelling.
    bool dictationIsBusy() const;
    bool dictationIsBlockedByProcessing() const;
    // Whether the model center and onboarding must refuse to change or prepare models.
    bool modelChangesAreBlocked() const;
    bool canActivateModel() const { return !modelChangesAreBlocked(); }

    // --- Operations -------------------------------------------------------------------------
    // Start-up: the dictation shortcut (collision resolved, enabled as set, handlers installed),
    // then the accessibility and input-monitoring monitors.
    void startUp();
    // Re-arms the trigger, then re-evaluates availability. Runs by itself whenever a dictation
    // setting changes in the store.
    void applySettings();
    void applyDictationAvailability();
    void applyDictationTriggerSettings();
    // Joins the running preparation or starts one when it is wanted; none when nothing runs.
    std::optional<Completion<>> prepareDictationModelIfNeeded(bool forceLoad);
    // The user retries setup: starts over unless model work runs (then only a notice).
    void retryDictationPreparation();
    // The trigger gate of every press: may a dictation start now.
    bool allowsPreparedDictationTrigger();
    // Before a meeting captures audio: a listening dictation is discarded, one that is
    // transcribing finishes and pastes first. Ends at once when dictation may go on.
    QCoro::Task<> prepareForMeetingCapture();
    // Before another speech model runs: as above, then the residency steps and the release of
    // the dictation model have ended.
    QCoro::Task<> prepareExclusiveProcessing();
    // The model center activated a dictation model: writes it, forgets the prepared one and
    // starts over.
    void activateDictationModel(WhisperModel model);

    // The trigger handlers (also called by the Fn monitor and the shortcut registry).
    void handleTriggerDown(DictationTriggerMode mode);
    void handleTriggerUp(DictationTriggerMode mode);
    void handleFnCancelled();

    // --- Services ---------------------------------------------------------------------------
    DictationWarmState& warmState() const { return *m_warmState; }
    DictationIndicatorPresenting& indicator() const { return *m_indicator; }
    DictationHistoryStore& historyStore() const { return *m_historyStore; }
    DictationTranscribing& transcriber() const { return *m_transcriber; }
    AccessibilityPreflight& accessibilityPreflight() const { return *m_accessibility; }
    InputMonitoringPreflight& inputMonitoringPreflight() const { return *m_inputMonitoring; }
    FnKeyMonitor& fnKeyMonitor() const { return *m_fnKeyMonitor; }
    DictationController& controller() const { return *m_controller; }
    DictationFailurePresenter& failurePresenter() const { return *m_failurePresenter; }
    DictationModelPreparation& modelPreparation() const { return *m_preparation; }
    DictationResidencyCoordinator& residency() const { return *m_residency; }
    // Null without a shortcut registry.
    DictationHotkey* hotkey() const { return m_hotkey.get(); }

    std::optional<WhisperModel> dictationModelPrepared() const { return m_modelPrepared; }
    bool hasPreparationTask() const { return m_preparationTask.has_value(); }
    std::optional<DictationTriggerMode> activeDictationTriggerMode() const {
        return m_activeTriggerMode;
    }

    static constexpr const char* meetingPausedNotice =
        "Dictation is paused while this meeting finishes.";
    static constexpr const char* turnedOffDuringMeetingText =
        "Dictation is turned off while you're recording a meeting. Turn it on in Settings "
        "\u203a Dictation if you want both at once.";
    static constexpr const char* retryBlockedNotice =
        "Finish the current recording or processing job before retrying setup.";
    static constexpr const char* modelChangedError =
        "The selected dictation model changed. Prepare it again.";
    static constexpr const char* couldNotPreparePrefix = "Could not prepare dictation. ";

signals:
    void activeDictationTriggerModeChanged();
    void preparationChanged();
    // What the main window shows of dictation may have moved: its availability, residency or
    // preparation.
    void statusChanged();

private:
    // Blocks dictation when the state asks for it, then discards a listening dictation and waits
    // for one that is transcribing. False when dictation may go on (nothing was settled) or this
    // object went away meanwhile.
    QCoro::Task<bool> settleDictationInFlight();

    RecordingState::Case recordingState() const;
    bool surroundingFlag(const std::function<bool()>& flag) const;
    void refreshModelCenter() const;
    bool residencyDesiredWarm() const;
    void reportDictationError(const QString& message);
    void closePreparation(std::uint64_t generation);
    QCoro::Task<> releaseModel();
    static QCoro::Task<> runPreparation(QPointer<DictationServices> self, WhisperModel selected,
                                        QUuid token, std::uint64_t generation);
    static QCoro::Task<> notifyFailure(QPointer<DictationServices> self);
    static QCoro::Task<> notifyBlocked(std::function<QCoro::Task<bool>()> post);

    std::shared_ptr<AppSettingsStore> m_settings;
    std::shared_ptr<BackgroundWorkers> m_workers;
    GlobalShortcutRegistry* m_shortcuts = nullptr;
    Surroundings m_surroundings;
    LogSink m_log;
    std::function<void(const ModelStateCallback&, std::stop_token)> m_prewarmReporting;
    std::function<bool()> m_isModelResident;
    std::function<QCoro::Task<bool>()> m_postDictationFailure;
    std::function<QCoro::Task<bool>()> m_postDictationBlocked;
    std::function<void()> m_requestAttention;

    std::shared_ptr<DictationWarmState> m_warmState;
    std::shared_ptr<DictationIndicatorPresenting> m_indicator;
    std::shared_ptr<DictationHistoryStore> m_historyStore;
    bool m_ownsHistoryStore = false;
    std::shared_ptr<DictationTranscribing> m_transcriber;
    std::unique_ptr<AccessibilityPreflight> m_accessibility;
    std::unique_ptr<InputMonitoringPreflight> m_inputMonitoring;
    std::unique_ptr<FnKeyMonitor> m_fnKeyMonitor;
    std::shared_ptr<DictationRecording> m_recorder;
    std::shared_ptr<TextInserting> m_inserter;
    std::unique_ptr<DictationAudioStore> m_audioStore;
    std::unique_ptr<DictationController> m_controller;
    std::unique_ptr<DictationFailurePresenter> m_failurePresenter;
    std::unique_ptr<DictationModelPreparation> m_preparation;
    std::unique_ptr<DictationResidencyCoordinator> m_residency;
    std::unique_ptr<DictationHotkey> m_hotkey;

    std::optional<WhisperModel> m_modelPrepared;
    std::optional<Completion<>> m_preparationTask;
    std::uint64_t m_preparationGeneration = 0;
    std::optional<DictationTriggerMode> m_activeTriggerMode;
};

} // namespace sorvel
