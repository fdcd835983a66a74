#pragma once

#include "SorvelApp/MeetingProcessing.hpp"
#include "SorvelApp/Platform/APIKeyStoring.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Support/AnthropicEndpoint.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/BundleInformationTable.hpp"
#include "SorvelApp/Support/NoteHistoryKind.hpp"
#include "SorvelCore/Support/Log.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace sorvel {

class BackgroundWorkers;
class DictationServices;
class DesktopNotificationCenter;
class DesktopOpener;
class FirstRecordingChecklistModel;
class DictationHistoryStore;
class ModelActivation;
class ModelCenterViewModel;
class NoteHistoryStore;
class NoteQueue;
class NotificationActionRouter;
class OnboardingFlow;
class PermissionGuidanceModel;
class PermissionLiveOperations;
class VaultErrorPresenter;
class GlobalShortcutRegistry;
class HotkeyFailurePresenter;
class LaunchRecoveryCoordinator;
class LegalNoticeStore;
class Transcribing;
class WatchFolderBridge;
class WatchFolderPresenter;
class WatchFolderSupervisor;
class MeetingRetry;
class PanelViewModel;
class ProcessingRunnerFactory;
class PersonalNotesController;
class RecordingCoordinator;
class SystemSettingsOpener;
class WindowRouter;
class WindowRouting;

// The composition root of the normal application: builds, owns and connects every long-lived
// service; the windows follow the routing's requests (WindowRouting). The logic of the meeting,
// watch-folder and launch-recovery roads lives with the objects beside it (MeetingProcessing,
// WatchFolderSupervisor, LaunchRecoveryCoordinator), which tell it what to pass on through signals.
// One per process, created by SorvelApp before any window exists and never rebuilt; settings
// changes reach the services that follow them through the settings store's changed(key).
//
// Construction runs fixed steps in order, one private build function each (see the
// constructor), then one step joins the built services with signals (connectServices).
// Operations that reach a service not built yet treat it as idle with no work.
//
// GUI thread only. The constructor never fails: folders that cannot be resolved fall back (see
// StoreFolder::resolve) and construction goes on.
class AppEnvironment : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<AppSettingsStore> settings;
        std::shared_ptr<APIKeyStoring> keychain;
        WindowRouter* windows = nullptr; // opens "settings" on the fallback path; may be null
        LogSink log = standardErrorLogSink();
        // Null: the recording shortcut is not registered (tests without X11).
        GlobalShortcutRegistry* shortcuts = nullptr;
        // Null: a SystemSettingsOpener of the environment's own.
        std::shared_ptr<SystemSettingsOpener> systemSettings = nullptr;
        // Where summaries are sent; read once per process by the caller.
        AnthropicEndpoint anthropic = AnthropicEndpoint::official();
        // Seams of the meeting road that tests replace; empty ones get the production services.
        MeetingProcessing::Services meetingServices = {};
        // Null: a CaptureEngine per start (tests inject their own).
        RecordingCoordinator::EngineFactory makeCaptureEngine = {};
        // Null: the process-wide DesktopNotificationCenter::current().
        DesktopNotificationCenter* notifications = nullptr;
        // The executable's bundle table, naming the running copy in the permission guidance.
        BundleInformationTable bundleInformation = {};
        // Null: a SystemDesktopOpener of the environment's own.
        std::shared_ptr<DesktopOpener> desktopOpener = nullptr;
        // The transcriber of a recovery or watch-folder run; null: a WhisperTranscriber for the
        // model. Called on worker threads.
        std::function<std::shared_ptr<Transcribing>(WhisperModel)> makeProcessingTranscriber = {};
        // Moves a discarded launch-recovery session to the Trash; null: the desktop Trash.
        std::function<void(const std::filesystem::path&)> launchRecoveryTrash = {};
    };

    explicit AppEnvironment(Dependencies dependencies, QObject* parent = nullptr);
    ~AppEnvironment() override;
    AppEnvironment(const AppEnvironment&) = delete;
    AppEnvironment& operator=(const AppEnvironment&) = delete;

    AppSettingsStore& settings() const { return *settings_; }
    APIKeyStoring& keychain() const { return *keychain_; }

    RecordingCoordinator& recordingCoordinator() const { return *recordingCoordinator_; }
    HotkeyFailurePresenter& hotkeyFailurePresenter() const { return *hotkeyFailurePresenter_; }
    // The meeting road around the coordinator; built first, so never null.
    MeetingProcessing& meetingProcessing() const { return *meetingProcessing_; }
    SystemSettingsOpener& systemSettings() const { return *systemSettings_; }
    // Stops every worker's token (at quit); running processing ends as interrupted.
    void requestStopOfWork();

    // --- Recording shortcut ------------------------------------------------------------------
    // The shortcut's toggle: toggles the coordinator, then once its in-flight start or stop
    // (with the whole processing) has ended, surfaces an error state it left. Returns at once.
    void toggleFromHotkey();
    // What an undelivered start-failure notification does instead, chosen by its action:
    // granting access opens the sound-input settings, choosing the vault the Vault tab,
    // anything else (none included) brings the application forward.
    void performStartFailureAction(std::optional<RecordingErrorAction> action);
    void openSystemPrivacySettings();
    void openVaultSettings();
    // Raises and activates the open windows, or opens "main" when none is open.
    void activateApp();

    // --- Settings and notes-pane routing ----------------------------------------------------
    // Built first; a child of this environment.
    WindowRouting& routing() const { return *routing_; }

    // --- Note queue, note history, vault and notifications ------------------------------------
    // Built with their default folders ($XDG_DATA_HOME/Sorvel/queue and …/history, or the
    // fallbacks of StoreFolder::resolve). Null when no folder could be had for them; the vault
    // presenter needs the queue and is null with it. Meeting-service seams left empty by the
    // caller are filled with these: enqueueNote and noteWasQueued (queue and vault presenter),
    // recordMeetingHistory (history), postRecordingStarted, postMicrophoneLost and
    // postStartFailure (notifications).
    const std::shared_ptr<NoteQueue>& noteQueue() const { return noteQueue_; }
    const std::shared_ptr<NoteHistoryStore>& noteHistory() const { return noteHistory_; }
    VaultErrorPresenter* vaultErrorPresenter() const { return vaultErrorPresenter_; }
    DesktopNotificationCenter& notificationCenter() const { return *notificationCenter_; }
    // Answers the center's responses with the start-failure actions below.
    NotificationActionRouter& notificationRouter() const { return *notificationRouter_; }

    // --- Speech models and dictation history (AppEnvironmentModels.cpp, …DictationHistory.cpp)
    // The one model center: every model preparation of the application (Models pane, wizard)
    // goes through it, so at most one runs at a time.
    ModelCenterViewModel& modelCenter() const { return *modelCenter_; }
    // Model changes of the center and the wizard, and whether they must wait now.
    ModelActivation& modelActivation() const { return *modelActivation_; }
    // $XDG_DATA_HOME/Sorvel/dictation/history, or the "Sorvel-dictation-history" fallback; null
    // when no folder could be had.
    const std::shared_ptr<DictationHistoryStore>& dictationHistory() const {
        return dictationHistory_;
    }

    // --- Permissions and onboarding ---------------------------------------------------------
    // The one guidance model, shared by onboarding and Settings, over the live probes and the
    // running copy named by the bundle table.
    PermissionGuidanceModel& permissionGuidance() const { return *permissionGuidance_; }
    DesktopOpener& desktopOpener() const { return *desktopOpener_; }
    const std::shared_ptr<DesktopOpener>& sharedDesktopOpener() const { return desktopOpener_; }
    // The first-run wizard's model (see AppEnvironmentOnboarding.cpp).
    OnboardingFlow& onboardingFlow() const { return *onboardingFlow_; }
    // Whether the wizard is still to be shown.
    bool showOnboarding() const;
    // The first-recording checklist over the settings' defaults, fed every recording state.
    FirstRecordingChecklistModel& firstRecordingChecklist() const {
        return *firstRecordingChecklist_;
    }

    // --- Typed meeting notes (AppEnvironmentNotes.cpp) ---------------------------------------
    // The one notes controller, built before the recording coordinator; a child of this
    // environment. Its unsaved-notes answers (retry, copy, give up, the quit alert's) act on
    // the session whose notes could not be saved; a quit alert's retry that saves resumes the
    // coordinator.
    PersonalNotesController& notesController() const { return *notesController_; }

    // --- Tray panel --------------------------------------------------------------------------
    // The panel's model, built right after the recording coordinator; null before that.
    PanelViewModel* panelViewModel() const { return panelViewModel_; }

    // --- Launch recovery, watch folder and vault reconnection --------------------------------
    // Once per process: mends the note history from the finished records (started, not
    // awaited), then runs the launch-recovery coordinator's check.
    void runLaunchRecoveryCheck();
    // The services of these roads; null only when built without them (see the build steps).
    LegalNoticeStore* legalNoticeStore() const { return legalNoticeStore_; }
    // Built in every environment: the launch check, its offer and a confirmed recovery.
    LaunchRecoveryCoordinator* launchRecovery() const { return launchRecovery_; }
    WatchFolderBridge* watchFolderCoordinator() const { return watchFolder_; }
    WatchFolderPresenter* watchFolderPresenter() const { return watchFolderPresenter_; }
    // The watch folder's rules and restarts; always built, over the two above when they are.
    WatchFolderSupervisor& watchFolderSupervisor() const { return *watchFolderSupervisor_; }

    // --- Dictation -----------------------------------------------------------------------------
    // The dictation stack and its gating (availability, triggers, model preparation).
    DictationServices& dictation() const { return *dictation_; }

Q_SIGNALS:
    // A note entered the note history (a meeting, a voice note, a recovered or mended one).
    void noteHistoryChanged();

private:
    // Construction steps, in the order the constructor runs them.
    void buildInitialState(Dependencies& dependencies);
    void buildMeetingProcessing(Dependencies& dependencies);
    void buildNotificationSeams();
    void buildPermissionGuidance(Dependencies& dependencies);
    void buildFirstRecordingChecklist();
    void buildNoteQueue();
    void buildNoteHistory();
    void buildDictationHistory();
    void buildNotesController();
    void buildModelCenter();
    void startDictationHistoryMonitoring();
    // Joins the built services with signals and slots; runs once, after every build step.
    void connectServices();
    void buildRecordingCoordinator(Dependencies& dependencies);
    // The notes controller follows the coordinator and saves or gives up its title.
    void attachNotesToCoordinator();
    void buildVaultErrorPresenter();
    void buildHotkeyFailurePresenter();
    void buildNotificationRouter();
    void buildLegalNoticeStore();
    void buildLaunchRecovery(Dependencies& dependencies);
    void buildWatchFolder(Dependencies& dependencies);
    void startVaultPolling();
    void buildDictation();
    // Start-up actions, right after construction.
    void runStartUpActions();
    void registerRecordingShortcut();
    void startDictation();
    void requestNotificationAuthorization();

    static QCoro::Task<void> surfaceHotkeyOutcome(QPointer<AppEnvironment> self);
    static QCoro::Task<void> postStartFailure(QPointer<AppEnvironment> self, QString message,
                                              std::optional<RecordingErrorAction> action);

    // The coordinator's state hook, held weakly: the checklist sees every state in order.
    void attachRecordingStateHook();

    // A produced note (written, or queued at its future place) goes into the note history.
    void recordNoteHistory(const std::filesystem::path& url, NoteHistoryKind kind);
    // One history record for the note, dated now.
    static void recordNow(const NoteHistoryStore& history, const std::filesystem::path& url,
                          NoteHistoryKind kind);
    // A meeting shown as queued whose note has left the queue for the vault becomes done.
    void settleQueuedMeetingNote();

    // Builds the panel's model over the coordinator, with the re-summarize, check, scan and
    // unsaved-notes functions; runs right after the coordinator is built.
    void buildPanelViewModel(RecordingCoordinator& coordinator);
    void buildOnboardingFlow();

    // Declared in the order the build steps make them, so the owned ones go in reverse.
    // Children of this environment (raw pointers) go after every member, when ~QObject runs:
    // nothing owned here reaches them while it is destroyed.
    std::shared_ptr<AppSettingsStore> settings_;
    std::shared_ptr<APIKeyStoring> keychain_;
    WindowRouter* windows_ = nullptr;
    LogSink log_;
    GlobalShortcutRegistry* shortcuts_ = nullptr;
    std::shared_ptr<SystemSettingsOpener> systemSettings_;
    AnthropicEndpoint anthropic_;
    DesktopNotificationCenter* notificationCenter_ = nullptr;
    std::shared_ptr<BackgroundWorkers> workers_;
    WindowRouting* routing_ = nullptr;               // child
    MeetingProcessing* meetingProcessing_ = nullptr; // child
    std::shared_ptr<DesktopOpener> desktopOpener_;
    BundleInformationTable bundleInformation_;
    std::unique_ptr<PermissionLiveOperations> permissionOperations_;
    std::unique_ptr<PermissionGuidanceModel> permissionGuidance_;
    LegalNoticeStore* legalNoticeStore_ = nullptr;                    // child
    FirstRecordingChecklistModel* firstRecordingChecklist_ = nullptr; // child
    std::shared_ptr<NoteQueue> noteQueue_;
    std::shared_ptr<NoteHistoryStore> noteHistory_;
    std::shared_ptr<DictationHistoryStore> dictationHistory_;
    PersonalNotesController* notesController_ = nullptr; // child
    // Shared with the closures of the model center and the wizard.
    std::shared_ptr<ModelActivation> modelActivation_;
    std::unique_ptr<ModelCenterViewModel> modelCenter_;
    std::unique_ptr<RecordingCoordinator> recordingCoordinator_;
    std::shared_ptr<MeetingRetry> meetingRetry_;
    PanelViewModel* panelViewModel_ = nullptr; // child
    std::unique_ptr<OnboardingFlow> onboardingFlow_;
    VaultErrorPresenter* vaultErrorPresenter_ = nullptr; // child
    std::unique_ptr<HotkeyFailurePresenter> hotkeyFailurePresenter_;
    NotificationActionRouter* notificationRouter_ = nullptr; // child
    std::shared_ptr<const ProcessingRunnerFactory> processingRunners_;
    LaunchRecoveryCoordinator* launchRecovery_ = nullptr;    // child
    WatchFolderSupervisor* watchFolderSupervisor_ = nullptr; // child
    WatchFolderBridge* watchFolder_ = nullptr;               // child
    WatchFolderPresenter* watchFolderPresenter_ = nullptr;   // child
    // Last, so it goes first: its tasks and hooks reach the services above.
    std::unique_ptr<DictationServices> dictation_;
};

} // namespace sorvel
