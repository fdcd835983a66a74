#pragma once

#include "SorvelApp/EnvironmentHolder.hpp"
#include "SorvelApp/Models/ModelUse.hpp"
#include "SorvelApp/Platform/APIKeyStoring.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Settings/SettingsRouteRequest.hpp"
#include "SorvelApp/Settings/SettingsTab.hpp"
#include "SorvelApp/Support/AnthropicEndpoint.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/BundleInformationTable.hpp"
#include "SorvelApp/Support/NoteHistoryKind.hpp"
#include "SorvelCore/Support/Log.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"
#include "SorvelCore/VaultWriter/VaultReachabilityResult.hpp"
#include "SorvelCore/WatchFolder/WatchFileOutcome.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvel {

class BackgroundWorkers;
class DictationServices;
class DesktopNotificationCenter;
class DesktopOpener;
class FirstRecordingChecklistModel;
class DictationHistoryStore;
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
class MeetingRetry;
class PanelViewModel;
class ProcessingRunnerFactory;
class PersonalNotesController;
class RecordingCoordinator;
class SystemSettingsOpener;
class WindowRouter;

// The composition root of the normal application: builds, owns and connects every long-lived
// service, and holds the small observable state the windows follow (launch-recovery offer,
// settings and notes-pane routing). One per process, created by SorvelApp before any window
// exists and never rebuilt; settings changes reach the services through their callbacks and
// recordingSettingsDidChange() / dictationSettingsDidChange().
//
// Construction runs fixed steps in order, one private build function each (see the
// constructor). Callbacks handed to services before construction ends reach the environment
// through the shared EnvironmentHolder and answer their fallback while it is empty; callbacks
// attached after it hold the environment weakly (QPointer). Operations that reach a service
// not built yet treat it as idle with no work.
//
// GUI thread only. The constructor never fails: folders that cannot be resolved fall back (see
// storeDirectory) and construction goes on.
class AppEnvironment : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool launchRecoveryOffer READ launchRecoveryOffer WRITE setLaunchRecoveryOffer NOTIFY
                   launchRecoveryOfferChanged)
    Q_PROPERTY(
        bool isRecoveringSessions READ isRecoveringSessions NOTIFY isRecoveringSessionsChanged)
    Q_PROPERTY(int notesPaneRequest READ notesPaneRequest WRITE setNotesPaneRequest NOTIFY
                   notesPaneRequestChanged)
    Q_PROPERTY(bool pendingNotesPaneRoute READ pendingNotesPaneRoute WRITE setPendingNotesPaneRoute
                   NOTIFY pendingNotesPaneRouteChanged)
public:
    // Shows the settings window at a tab (installed by a view that can open it).
    using OpenSettingsHandler = std::function<void(SettingsTab)>;

    // Services of other areas that the meeting functions reach. Members for the queue, history,
    // vault presenter and notifications that the caller leaves empty are filled by the
    // environment with its own (see noteQueue). Each member still empty is a service that is not
    // there, and the functions then behave as while the environment is absent:
    // notes never blocked, finalizing succeeds, nothing queued (queueing fails), no history,
    // nothing to wait for, no notification delivered.
    struct MeetingServices {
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
        // Records a meeting note (written or queued) in the note history. GUI thread.
        std::function<void(const std::filesystem::path&)> recordMeetingHistory = {};
        // The dictation side of prepareForMeetingCapture / prepareExclusiveProcessing.
        std::function<QCoro::Task<void>()> prepareForMeetingCapture = {};
        std::function<QCoro::Task<void>()> prepareExclusiveProcessing = {};
        // Posts "Recording started - everything you hear is recorded". GUI thread.
        std::function<void()> postRecordingStarted = {};
        // Posts that the recording's microphone was lost. GUI thread.
        std::function<void()> postMicrophoneLost = {};
        // Posts a start-failure notification; true when it was delivered. GUI thread.
        using PostStartFailure = std::function<QCoro::Task<bool>(
            QString message, std::optional<RecordingErrorAction> action)>;
        PostStartFailure postStartFailure = {};
    };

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
        MeetingServices meetingServices = {};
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
    const std::shared_ptr<EnvironmentHolder>& holder() const { return holder_; }

    // --- Notes destination and vault ------------------------------------------------------
    // The folder notes are written to: nothing without a vault path (absent, empty, or relative
    // other than a leading "~", which stands for HOME); the vault itself without an output
    // folder; an output folder starting with "/" as it is; any other output folder inside the
    // vault. Strings are used as they are (no trimming); nothing is checked on disk. Any thread.
    static std::optional<std::filesystem::path>
    resolveNotesDestination(const AppSettingsStore& settings);
    // The vault error presenter's probe: the destination's reachability, or unreachable with
    // noVaultReason when there is no destination. Blocks on the file system; any thread.
    static VaultReachabilityResult probeVault(const AppSettingsStore& settings);
    static constexpr const char* noVaultReason =
        "No vault folder configured yet -- finish onboarding or choose one in Settings.";

    // --- Store folders -----------------------------------------------------------------------
    // The folder of a store: the store's default when its resolver succeeds, else
    // $XDG_CACHE_HOME/Sorvel/tmp/<fallbackName> (created mode 0700, links refused), never the
    // shared /tmp. Without a usable cache folder it logs one line and answers nothing, and the
    // store's writes then fail. Fallback names: "Sorvel-queue", "Sorvel-history",
    // "Sorvel-dictation-history", "Sorvel-watchfolder-state".
    static std::optional<std::filesystem::path>
    storeDirectory(const std::function<std::filesystem::path()>& resolveDefault,
                   const std::string& fallbackName, const LogSink& log);

    // --- Meeting processing -----------------------------------------------------------------
    struct StartGateDecision {
        bool allowed = true;
        bool surfacesNotesPane = false;
        friend bool operator==(const StartGateDecision&, const StartGateDecision&) = default;
    };
    // Blocked (earlier notes unsaved): refuse the start and show the notes pane.
    static StartGateDecision startGateDecision(bool blocked);
    // Where a queued note will be once the queue reaches the vault: the destination joined
    // with the file name, or without a destination the file name against the current folder.
    static std::filesystem::path
    historyURLForQueued(const std::optional<std::filesystem::path>& destination,
                        const std::string& filename);
    // The recording settings of this moment. Any thread (reads the settings store only).
    static RecordingSettings recordingSettingsSnapshot(const AppSettingsStore& settings);

    RecordingCoordinator& recordingCoordinator() const { return *recordingCoordinator_; }
    HotkeyFailurePresenter& hotkeyFailurePresenter() const { return *hotkeyFailurePresenter_; }
    const MeetingServices& meetingServices() const { return meetingServices_; }
    SystemSettingsOpener& systemSettings() const { return *systemSettings_; }
    // Settle dictation before a meeting captures audio, or before a speech model other than
    // dictation's runs. With no dictation service there is nothing to settle and they end at
    // once. GUI thread; never throw.
    QCoro::Task<void> prepareForMeetingCapture();
    QCoro::Task<void> prepareExclusiveProcessing();
    // Stops every worker's token (at quit); running processing ends as interrupted.
    void requestStopOfWork();
    // Follow-ups of a processing run, on the GUI thread: a written note goes into the note
    // history; a queued one makes the vault presenter re-probe and goes into the history under
    // the place it will have in the vault. Each then tells the main window.
    void recordMeetingNoteInHistory(const std::filesystem::path& url);
    void noteWasQueuedForMeeting(const std::string& filename);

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

    // --- Settings changes --------------------------------------------------------------------
    // After a recording setting or a meeting model changed: refreshes the model center, then
    // calls onChipSettingsChanged when set.
    void recordingSettingsDidChange();
    // After a dictation setting or model changed (and once at the end of construction):
    // re-arms the dictation trigger and its availability, then calls onChipSettingsChanged.
    void dictationSettingsDidChange();
    // Bumps the main window's refresh signal; set by the launch sequence, not observed.
    std::function<void()> onChipSettingsChanged;

    // --- Settings and notes-pane routing ----------------------------------------------------
    // Shows the settings window at the tab: through openSettingsHandler when one is installed,
    // else through openSettingsFallback of this environment (held weakly).
    void openSettings(SettingsTab tab);
    // Calls the handler with the tab when given, else the fallback.
    static void dispatchOpenSettings(SettingsTab tab, const OpenSettingsHandler& handler,
                                     const OpenSettingsHandler& fallback);
    // Records a fresh request for the tab, installs the window-close observer once and opens
    // the router's "settings" window (which selects the request's tab).
    void openSettingsFallback(SettingsTab tab);
    // The handler path of a view holding its own open-settings action: records a fresh request
    // for the tab, installs the window-close observer once and calls the action 150 ms later
    // on the GUI thread (unless the environment is gone by then); returns at once.
    static void openSettingsFromAccessory(SettingsTab targetTab, AppEnvironment& environment,
                                          std::function<void()> openSettingsAction);
    // Adds 1 to notesPaneRequest, then sets pendingNotesPaneRoute.
    void requestNotesPane();

    // Callbacks for services built before construction ends: through the holder; with it empty
    // they do nothing.
    OpenSettingsHandler openSettingsThroughHolder() const;
    std::function<void()> requestNotesPaneThroughHolder() const;

    // --- Note queue, note history, vault and notifications ------------------------------------
    // Built with their default folders ($XDG_DATA_HOME/Sorvel/queue and …/history, or the
    // fallbacks of storeDirectory). Null when no folder could be had for them; the vault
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
    // Writes the model's setting for the use, then re-arms what follows it (dictation settings
    // or the model center and recording settings). GUI thread.
    void activateModel(WhisperModel model, ModelUse use);
    // Whether model changes must wait: a recording is starting or the meeting is busy. The
    // dictation and background-job conditions join when those services exist.
    bool modelChangesAreBlockedNow() const;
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
    // environment. The unsaved-notes functions below act on it: blocked while a finished
    // meeting's notes could not be saved; retry, copy and give up as the controller does.
    PersonalNotesController& notesController() const { return *notesController_; }
    bool notesAreBlocked() const;
    QCoro::Task<bool> retryUnsavedNotesSave();
    void copyUnsavedNotes();
    void giveUpUnsavedNotes();
    // The quit alert's answers: a retry starts (and resumes the coordinator when it saves) and
    // the quit waits; a copy keeps the quit waiting; anything else gives the notes up and quits.
    enum class UnsavedNotesQuitAnswer { retrySave, copyNotes, quitAndLoseThem };
    bool answerUnsavedNotesQuit(UnsavedNotesQuitAnswer answer);

    // --- Tray panel --------------------------------------------------------------------------
    // The user text of a failed re-summarize: the retrier's and summarizer's cases worded for
    // the user, anything else "Couldn't regenerate the summary: " and its description.
    static QString retryFailureMessage(const std::exception_ptr& error);
    // The panel's model, built right after the recording coordinator; null before that.
    PanelViewModel* panelViewModel() const { return panelViewModel_; }

    // --- Launch recovery, watch folder and vault reconnection --------------------------------
    enum class LaunchRecoveryDecision { offerSessions, silentCleanup, nothingToDo };
    // First match: already ran → none; something promptable → offer; something cleanup-only →
    // silent tidy-up; else nothing to do.
    static std::optional<LaunchRecoveryDecision>
    launchRecoveryCheckDecision(bool alreadyRan, int promptableSessionCount,
                                int cleanupOnlySessionCount);
    // Once per process: raises launchRecoveryOffer, or starts the silent tidy-up (not awaited),
    // or does nothing. Every later call does nothing. Blocks on reading the manifests.
    void runLaunchRecoveryCheck();
    // The alert's process answer: lowers the offer; unless the list is empty or a recovery
    // runs, sets isRecoveringSessions and starts processing the sessions (not awaited), which
    // ends with the result line in launchRecoveryConfirmationText and isRecoveringSessions false.
    void confirmLaunchRecovery(std::vector<std::filesystem::path> sessions);
    // Lowers launchRecoveryOffer; nothing else.
    void declineLaunchRecoveryOffer();
    // The result line of R recovered and F failed sessions; none when both are 0.
    static std::optional<QString> launchRecoveryResultText(int recovered, int failed);
    // The watch folder of the settings: enabled with a path that names a folder (absolute, or
    // "~"-relative below HOME); none otherwise. Any thread.
    static std::optional<std::filesystem::path>
    watchFolderURL(bool enabled, const std::optional<std::string>& path);
    // Recording, transcribing and summarizing hold the watch folder back.
    static bool watchFolderShouldPause(const RecordingState& state);
    // From one of the pausing states to one outside them.
    static bool watchFolderDidLeaveBusyState(const RecordingState& from, const RecordingState& to);
    // Disabled: none, nothing touched. Else the folder must exist as a folder or be created
    // with its missing parents; answers the user text of the failure, none when usable.
    static std::optional<QString>
    ensureWatchFolderDirectoryExists(bool enabled, const std::optional<std::string>& path);
    static constexpr const char* watchFolderNotConfiguredText =
        "The watch folder is enabled but no folder is configured. Choose a folder in Settings, "
        "or turn the watch folder off.";
    // The check above; a failure goes to the presenter (banner and notification) under the
    // folder's name, or "watch folder" without a usable path.
    static void ensureWatchFolderDirectoryOrReportFailure(bool enabled,
                                                          const std::optional<std::string>& path,
                                                          WatchFolderPresenter& presenter);
    // The same with the settings of this moment and this environment's presenter.
    void ensureWatchFolderDirectoryOrReportFailure();
    // Stops and starts monitoring (the folder of the settings now), then scans once.
    static QCoro::Task<void> applyWatchFolderSettingsChange(QPointer<WatchFolderBridge> watch);
    // After the settings window changed a watch-folder setting: checks the folder, then
    // restarts monitoring and scans (started, not awaited).
    void watchFolderSettingsDidChange();
    // The vault is reachable again: checks the folder, restarts monitoring, scans.
    QCoro::Task<void> handleVaultReconnect();
    static QCoro::Task<void> handleVaultReconnect(bool enabled, std::optional<std::string> path,
                                                  QPointer<WatchFolderPresenter> presenter,
                                                  QPointer<WatchFolderBridge> watch);
    bool isRecoveringSessions() const { return isRecoveringSessions_; }
    bool didRunLaunchRecoveryCheck() const { return didRunLaunchRecoveryCheck_; }
    // The services of these roads; null only when built without them (see the build steps).
    LegalNoticeStore* legalNoticeStore() const { return legalNoticeStore_; }
    LaunchRecoveryCoordinator* launchRecovery() const { return launchRecovery_; }
    WatchFolderBridge* watchFolderCoordinator() const { return watchFolder_; }
    WatchFolderPresenter* watchFolderPresenter() const { return watchFolderPresenter_; }
    // --- Dictation -----------------------------------------------------------------------------
    // The dictation stack and its gating (availability, triggers, model preparation).
    DictationServices& dictation() const { return *dictation_; }

    // --- Observable state ----------------------------------------------------------------------
    bool launchRecoveryOffer() const { return launchRecoveryOffer_; }
    void setLaunchRecoveryOffer(bool value);
    const std::optional<QString>& launchRecoveryConfirmationText() const {
        return launchRecoveryConfirmationText_;
    }
    void setLaunchRecoveryConfirmationText(const std::optional<QString>& value);
    const SettingsRouteRequest& settingsRouteRequest() const { return settingsRouteRequest_; }
    void setSettingsRouteRequest(const SettingsRouteRequest& value);
    int notesPaneRequest() const { return notesPaneRequest_; }
    void setNotesPaneRequest(int value);
    bool pendingNotesPaneRoute() const { return pendingNotesPaneRoute_; }
    void setPendingNotesPaneRoute(bool value);
    const OpenSettingsHandler& openSettingsHandler() const { return openSettingsHandler_; }
    // A callback has no equality: every write notifies.
    void setOpenSettingsHandler(OpenSettingsHandler handler);

Q_SIGNALS:
    void launchRecoveryOfferChanged();
    void isRecoveringSessionsChanged();
    void launchRecoveryConfirmationTextChanged();
    void settingsRouteRequestChanged();
    void notesPaneRequestChanged();
    void pendingNotesPaneRouteChanged();
    void openSettingsHandlerChanged();

private:
    // Construction steps, in the order the constructor runs them.
    void buildInitialState(Dependencies& dependencies);
    void buildNotificationSeams();
    void buildPermissionGuidance(Dependencies& dependencies);
    void buildFirstRecordingChecklist();
    void buildNoteQueue();
    void buildNoteHistory();
    void buildDictationHistory();
    void buildEnvironmentHolder();
    void buildNotesController();
    void buildModelCenter();
    void startDictationHistoryMonitoring();
    void fillEnvironmentHolder();
    void attachWeakCallbacks();
    void buildRecordingCoordinator(Dependencies& dependencies);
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

    RecordingCoordinator::Collaborators meetingCollaborators(Dependencies& dependencies);
    static QCoro::Task<void> surfaceHotkeyOutcome(QPointer<AppEnvironment> self);
    static QCoro::Task<void> postStartFailure(QPointer<AppEnvironment> self, QString message,
                                              std::optional<RecordingErrorAction> action);

    void installWindowCloseObserver();
    // The coordinator's state hook, held weakly: the checklist sees every state in order.
    void attachRecordingStateHook();

    // The recordings folder of the process environment (SORVEL_RECORDINGS_DIR), read now.
    static std::filesystem::path recordingsBaseDirectoryFromProcess();
    void setIsRecoveringSessions(bool value);
    static QCoro::Task<void> recoverSessions(QPointer<AppEnvironment> self,
                                             std::vector<std::filesystem::path> sessions);
    // A produced note (written, or queued at its future place) goes into the note history.
    void recordNoteHistory(const std::filesystem::path& url, NoteHistoryKind kind);
    // One history record for the note, dated now.
    static void recordNow(const NoteHistoryStore& history, const std::filesystem::path& url,
                          NoteHistoryKind kind);
    // The offline-queue hand-off of recovery and the watch folder: the note goes into the queue
    // (a failure fails the run), then the vault presenter re-probes on the GUI thread. Any
    // thread.
    static std::function<void(const std::string&, const std::string&)>
    queueHandOff(std::shared_ptr<NoteQueue> queue, std::shared_ptr<EnvironmentHolder> holder);
    void handleWatchFileOutcome(const WatchFileOutcome& outcome);
    // A meeting shown as queued whose note has left the queue for the vault becomes done.
    void settleQueuedMeetingNote();
    static QCoro::Task<void> prepareExclusiveProcessingWeakly(QPointer<AppEnvironment> self);

    // Builds the panel's model over the coordinator, with the re-summarize, check, scan and
    // unsaved-notes functions; runs right after the coordinator is built.
    void buildPanelViewModel(RecordingCoordinator& coordinator);
    void buildOnboardingFlow();

    std::shared_ptr<AppSettingsStore> settings_;
    std::shared_ptr<APIKeyStoring> keychain_;
    WindowRouter* windows_ = nullptr;
    LogSink log_;
    std::shared_ptr<EnvironmentHolder> holder_;
    GlobalShortcutRegistry* shortcuts_ = nullptr;
    std::shared_ptr<SystemSettingsOpener> systemSettings_;
    MeetingServices meetingServices_;
    AnthropicEndpoint anthropic_;
    DesktopNotificationCenter* notificationCenter_ = nullptr;
    std::shared_ptr<NoteQueue> noteQueue_;
    std::shared_ptr<NoteHistoryStore> noteHistory_;
    std::shared_ptr<DictationHistoryStore> dictationHistory_;
    std::unique_ptr<ModelCenterViewModel> modelCenter_;
    std::shared_ptr<BackgroundWorkers> workers_;
    std::unique_ptr<RecordingCoordinator> recordingCoordinator_;
    std::unique_ptr<HotkeyFailurePresenter> hotkeyFailurePresenter_;
    VaultErrorPresenter* vaultErrorPresenter_ = nullptr;     // child of this environment
    NotificationActionRouter* notificationRouter_ = nullptr; // child of this environment
    // Child of this environment.
    FirstRecordingChecklistModel* firstRecordingChecklist_ = nullptr;

    bool launchRecoveryOffer_ = false;
    std::optional<QString> launchRecoveryConfirmationText_;
    SettingsRouteRequest settingsRouteRequest_;
    int notesPaneRequest_ = 0;
    bool pendingNotesPaneRoute_ = false;
    OpenSettingsHandler openSettingsHandler_;

    std::shared_ptr<const ProcessingRunnerFactory> processingRunners_;
    LegalNoticeStore* legalNoticeStore_ = nullptr;         // child of this environment
    LaunchRecoveryCoordinator* launchRecovery_ = nullptr;  // child of this environment
    WatchFolderBridge* watchFolder_ = nullptr;             // child of this environment
    WatchFolderPresenter* watchFolderPresenter_ = nullptr; // child of this environment
    bool didRunLaunchRecoveryCheck_ = false;
    bool isRecoveringSessions_ = false;

    std::shared_ptr<MeetingRetry> meetingRetry_;
    PanelViewModel* panelViewModel_ = nullptr;           // child of this environment
    PersonalNotesController* notesController_ = nullptr; // child of this environment

    std::shared_ptr<DesktopOpener> desktopOpener_;
    BundleInformationTable bundleInformation_;
    std::unique_ptr<PermissionLiveOperations> permissionOperations_;
    // Destroyed in reverse: the flow before the guidance, the guidance before its operations.
    std::unique_ptr<PermissionGuidanceModel> permissionGuidance_;
    std::unique_ptr<OnboardingFlow> onboardingFlow_;
    // Last, so it goes first: its tasks and hooks reach the services above.
    std::unique_ptr<DictationServices> dictation_;
};

} // namespace sorvel
