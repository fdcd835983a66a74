#pragma once

#include "SorvelApp/MeetingProcessing.hpp"
#include "SorvelApp/Platform/APIKeyStoring.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Support/AnthropicEndpoint.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/BundleInformationTable.hpp"
#include "SorvelCore/Support/Log.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace sorvel {

class DesktopNotificationCenter;
class DesktopOpener;
class DictationHistoryStore;
class DictationServices;
class FirstRecordingChecklistModel;
class GlobalShortcutRegistry;
class HotkeyFailurePresenter;
class LaunchRecoveryCoordinator;
class LegalNoticeStore;
class ModelActivation;
class ModelCenterViewModel;
class NoteHistoryStore;
class NoteQueue;
class NotificationActionRouter;
class OnboardingFlow;
class PanelViewModel;
class PermissionGuidanceModel;
class PersonalNotesController;
class SystemSettingsOpener;
class Transcribing;
class VaultErrorPresenter;
class VaultNoteIndex;
class WatchFolderBridge;
class WatchFolderPresenter;
class WatchFolderSupervisor;
class WindowRouter;
class WindowRouting;

// The composition root of the normal application: builds, owns and connects every long-lived
// service. The roads' logic lives with the objects beside it (MeetingProcessing,
// WatchFolderSupervisor, LaunchRecoveryCoordinator, PersonalNotesController, WindowRouting),
// which tell it what to pass on through signals. One per process, created by SorvelApp before
// any window exists; the services, their build steps and the connect step are private
// (AppEnvironmentServices.hpp) and go in reverse order of their construction.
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

    // The services. Every one is built in every environment; the stores and the vault and
    // watch-folder services are null when no folder could be had for them (the vault presenter
    // goes with the queue, the watch folder's bridge and presenter with the ledger). The
    // panel's model, the legal notices and the launch recovery are never null after
    // construction.
    AppSettingsStore& settings() const;
    APIKeyStoring& keychain() const;
    SystemSettingsOpener& systemSettings() const;
    WindowRouting& routing() const;
    MeetingProcessing& meetingProcessing() const;
    RecordingCoordinator& recordingCoordinator() const;
    HotkeyFailurePresenter& hotkeyFailurePresenter() const;
    DesktopNotificationCenter& notificationCenter() const;
    NotificationActionRouter& notificationRouter() const;
    const std::shared_ptr<NoteQueue>& noteQueue() const;
    const std::shared_ptr<NoteHistoryStore>& noteHistory() const;
    // The index of the vault's notes everyone finds notes through; kept current by the root.
    const std::shared_ptr<VaultNoteIndex>& noteIndex() const;
    const std::shared_ptr<DictationHistoryStore>& dictationHistory() const;
    VaultErrorPresenter* vaultErrorPresenter() const;
    // The one model center: every model preparation (Models pane, wizard) goes through it.
    ModelCenterViewModel& modelCenter() const;
    ModelActivation& modelActivation() const;
    // Shared by onboarding and Settings.
    PermissionGuidanceModel& permissionGuidance() const;
    DesktopOpener& desktopOpener() const;
    const std::shared_ptr<DesktopOpener>& sharedDesktopOpener() const;
    OnboardingFlow& onboardingFlow() const;
    FirstRecordingChecklistModel& firstRecordingChecklist() const;
    PersonalNotesController& notesController() const;
    PanelViewModel* panelViewModel() const;
    LegalNoticeStore* legalNoticeStore() const;
    LaunchRecoveryCoordinator* launchRecovery() const;
    WatchFolderBridge* watchFolderCoordinator() const;
    WatchFolderPresenter* watchFolderPresenter() const;
    WatchFolderSupervisor& watchFolderSupervisor() const;
    DictationServices& dictation() const;

    // Whether the first-run wizard is still to be shown.
    bool showOnboarding() const;
    // Stops every worker's token (at quit); running processing ends as interrupted.
    void requestStopOfWork();
    // Once per process: mends the note history from the finished records (started, not
    // awaited), then runs the launch-recovery coordinator's check.
    void runLaunchRecoveryCheck();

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

Q_SIGNALS:
    // A note entered the note history (a meeting, a voice note, a recovered or mended one), or
    // queued notes reached the vault.
    void noteHistoryChanged();

private:
    struct Services;
    std::unique_ptr<Services> services_;
};

} // namespace sorvel
