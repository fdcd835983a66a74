#pragma once

// The root's own inside: its services in build order and the steps that build and join them.
// Only the root's source files include this.
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Support/NoteHistoryKind.hpp"
#include "SorvelApp/Support/NoteHistoryWhereabouts.hpp"
#include "SorvelCore/WatchFolder/WatchFileOutcome.hpp"

namespace sorvel {

class BackgroundWorkers;
class MeetingRetry;
class NoteIndexService;
class VaultNoteIndex;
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
    // The index of the vault's notes (kept in Sorvel's data folder) and the service that keeps
    // it current for Home, the panel, the queue, the watch folder and the launch recovery.
    void buildNoteIndex();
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
    // What looking for a note of the history needs, read now (GUI thread).
    NoteHistoryWhereabouts::Places notePlaces(const NoteHistoryEntry& entry) const;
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

    // A produced note (written, or queued at its future place) goes into the note history; one
    // that took an earlier note's place (`replaced`) is that note's record's.
    void recordNoteHistory(const std::filesystem::path& url, NoteHistoryKind kind,
                           const std::optional<WatchFileOutcome::ReplacedNote>& replaced = {});
    // One history record for the note, dated now.
    static void recordNow(const NoteHistoryStore& history, const std::filesystem::path& url,
                          NoteHistoryKind kind,
                          const std::optional<WatchFileOutcome::ReplacedNote>& replaced = {});
    // A meeting shown as queued whose note has left the queue for the vault becomes done.
    void settleQueuedMeetingNote();

    AppEnvironment& root_;
    // Declared in the order the build steps make them, so they go in reverse: whatever a
    // service reaches was built before it and is still there while it is destroyed.
    std::shared_ptr<AppSettingsStore> settings_;
    std::shared_ptr<APIKeyStoring> keychain_;
    WindowRouter* windows_ = nullptr;
    LogSink log_;
    GlobalShortcutRegistry* shortcuts_ = nullptr;
    std::shared_ptr<SystemSettingsOpener> systemSettings_;
    AnthropicEndpoint anthropic_;
    DesktopNotificationCenter* notificationCenter_ = nullptr;
    std::shared_ptr<BackgroundWorkers> workers_;
    std::unique_ptr<WindowRouting> routing_;
    std::unique_ptr<MeetingProcessing> meetingProcessing_;
    std::shared_ptr<DesktopOpener> desktopOpener_;
    BundleInformationTable bundleInformation_;
    std::unique_ptr<PermissionLiveOperations> permissionOperations_;
    std::unique_ptr<PermissionGuidanceModel> permissionGuidance_;
    std::unique_ptr<LegalNoticeStore> legalNoticeStore_;
    std::unique_ptr<FirstRecordingChecklistModel> firstRecordingChecklist_;
    std::shared_ptr<VaultNoteIndex> noteIndex_;
    std::unique_ptr<NoteIndexService> noteIndexService_;
    std::shared_ptr<NoteQueue> noteQueue_;
    std::shared_ptr<NoteHistoryStore> noteHistory_;
    std::shared_ptr<DictationHistoryStore> dictationHistory_;
    std::unique_ptr<PersonalNotesController> notesController_;
    // Shared with the closures of the model center and the wizard.
    std::shared_ptr<ModelActivation> modelActivation_;
    std::unique_ptr<ModelCenterViewModel> modelCenter_;
    std::unique_ptr<RecordingCoordinator> recordingCoordinator_;
    std::shared_ptr<MeetingRetry> meetingRetry_;
    std::unique_ptr<PanelViewModel> panelViewModel_;
    std::unique_ptr<OnboardingFlow> onboardingFlow_;
    std::unique_ptr<VaultErrorPresenter> vaultErrorPresenter_;
    std::unique_ptr<HotkeyFailurePresenter> hotkeyFailurePresenter_;
    std::unique_ptr<NotificationActionRouter> notificationRouter_;
    std::shared_ptr<const ProcessingRunnerFactory> processingRunners_;
    std::unique_ptr<LaunchRecoveryCoordinator> launchRecovery_;
    std::unique_ptr<WatchFolderSupervisor> watchFolderSupervisor_;
    std::unique_ptr<WatchFolderBridge> watchFolder_;
    std::unique_ptr<WatchFolderPresenter> watchFolderPresenter_;
    // Its tasks and hooks reach every service above.
    std::unique_ptr<DictationServices> dictation_;
    // The context of the connections that reach the root or this object. Last, so it goes
    // first: no service signals into the root or these steps while they are torn down.
    QObject joins_;
};

} // namespace sorvel
