#pragma once

// The root's own inside: its services in build order and the steps that build and join them.
// Only the root's source files include this.
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Support/NoteHistoryKind.hpp"

namespace sorvel {

class BackgroundWorkers;
class MeetingRetry;
class PermissionLiveOperations;
class ProcessingRunnerFactory;

struct AppEnvironment::Services {
    explicit Services(AppEnvironment& root);
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // Construction steps, in the order the constructor runs them.
    void buildInitialState(Dependencies& dependencies);
    void buildMeetingProcessing(Dependencies& dependencies);
    void buildNotificationSeams();
    void buildPermissionGuidance(Dependencies& dependencies);
    void buildLegalNoticeStore();
    void buildFirstRecordingChecklist();
    void buildNoteQueue();
    void buildNoteHistory();
    void buildDictationHistory();
    void buildNotesController();
    void buildModelCenter();
    void buildRecordingCoordinator(Dependencies& dependencies);
    // The notes controller follows the coordinator and saves or gives up its title.
    void attachNotesToCoordinator();
    // The panel's model over the coordinator, with the re-summarize, check, scan and
    // unsaved-notes functions.
    void buildPanelViewModel();
    void buildOnboardingFlow();
    void buildVaultErrorPresenter();
    void buildHotkeyFailurePresenter();
    void buildNotificationRouter();
    void buildLaunchRecovery(Dependencies& dependencies);
    void buildWatchFolder();
    void buildDictation();
    void startDictationHistoryMonitoring();
    // Joins the built services with signals and slots; runs once, after every build step.
    void connectServices();
    // The coordinator's state hook, held weakly: the checklist sees every state in order.
    void attachRecordingStateHook();
    // Start-up actions, right after construction.
    void runStartUpActions();
    void registerRecordingShortcut();
    void requestNotificationAuthorization();
    void startVaultPolling();

    // A produced note (written, or queued at its future place) goes into the note history.
    void recordNoteHistory(const std::filesystem::path& url, NoteHistoryKind kind);
    // One history record for the note, dated now.
    static void recordNow(const NoteHistoryStore& history, const std::filesystem::path& url,
                          NoteHistoryKind kind);
    // A meeting shown as queued whose note has left the queue for the vault becomes done.
    void settleQueuedMeetingNote();

    AppEnvironment& root_;
    // Declared in the order the build steps make them, so the owned ones go in reverse.
    // Children of the root (raw pointers) go after every member, when ~QObject runs: nothing
    // owned here reaches them while it is destroyed.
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
