// Construction and start-up of the composition root. Each step is one build function, run in
// the fixed order below; a service added later gets its own build function at its place in
// that order, and its signals are joined in connectServices, after every build step.
#include "SorvelApp/AppEnvironmentServices.hpp"

#include "SorvelApp/Dictation/DictationServices.hpp"
#include "SorvelApp/Feedback/WatchFolderBridge.hpp"
#include "SorvelApp/Feedback/WatchFolderSupervisor.hpp"
#include "SorvelApp/HotkeyFailurePresenter.hpp"
#include "SorvelApp/MainWindow/PersonalNotesController.hpp"
#include "SorvelApp/MeetingRetry.hpp"
#include "SorvelApp/ModelActivation.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistModel.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/Onboarding/PermissionLiveOperations.hpp"
#include "SorvelApp/Panel/PanelViewModel.hpp"
#include "SorvelApp/Platform/DesktopNotificationCenter.hpp"
#include "SorvelApp/Platform/SystemSettingsOpener.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/LaunchRecoveryCoordinator.hpp"
#include "SorvelApp/Support/LegalNoticeStore.hpp"
#include "SorvelApp/Support/NoteIndexService.hpp"
#include "SorvelApp/Support/NotificationActionRouter.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/Support/VaultReachability.hpp"
#include "SorvelApp/Support/WatchFolderPresenter.hpp"
#include "SorvelApp/WindowRouting.hpp"

namespace sorvel {

AppEnvironment::Services::Services(AppEnvironment& root) : root_(root) {}

AppEnvironment::Services::~Services() = default;

AppEnvironment::AppEnvironment(Dependencies dependencies, QObject* parent)
    : QObject(parent), services_(std::make_unique<Services>(*this)) {
    Services& services = *services_;
    services.buildInitialState(dependencies);
    services.buildMeetingProcessing(dependencies);
    services.buildNotificationSeams();
    services.buildPermissionGuidance(dependencies);
    services.buildLegalNoticeStore();
    services.buildFirstRecordingChecklist();
    services.buildNoteIndex();
    services.buildNoteQueue();
    services.buildNoteHistory();
    services.buildDictationHistory();
    services.buildNotesController();
    services.buildModelCenter();
    services.buildRecordingCoordinator(dependencies);
    services.buildPanelViewModel();
    services.buildOnboardingFlow();
    services.buildVaultErrorPresenter();
    services.buildHotkeyFailurePresenter();
    services.buildNotificationRouter();
    services.buildLaunchRecovery(dependencies);
    services.buildWatchFolder();
    services.buildDictation();
    services.startDictationHistoryMonitoring();
    services.connectServices();
    services.runStartUpActions();
}

AppEnvironment::~AppEnvironment() {
    // The services go in reverse order of their construction when services_ goes. Stopping the
    // workers first ends their tasks as interrupted before the services those tasks reach go.
    if (services_->workers_)
        services_->workers_->requestStop();
}

AppSettingsStore& AppEnvironment::settings() const {
    return *services_->settings_;
}
APIKeyStoring& AppEnvironment::keychain() const {
    return *services_->keychain_;
}
SystemSettingsOpener& AppEnvironment::systemSettings() const {
    return *services_->systemSettings_;
}
WindowRouting& AppEnvironment::routing() const {
    return *services_->routing_;
}
MeetingProcessing& AppEnvironment::meetingProcessing() const {
    return *services_->meetingProcessing_;
}
RecordingCoordinator& AppEnvironment::recordingCoordinator() const {
    return *services_->recordingCoordinator_;
}
HotkeyFailurePresenter& AppEnvironment::hotkeyFailurePresenter() const {
    return *services_->hotkeyFailurePresenter_;
}
DesktopNotificationCenter& AppEnvironment::notificationCenter() const {
    return *services_->notificationCenter_;
}
NotificationActionRouter& AppEnvironment::notificationRouter() const {
    return *services_->notificationRouter_;
}
const std::shared_ptr<NoteQueue>& AppEnvironment::noteQueue() const {
    return services_->noteQueue_;
}
const std::shared_ptr<NoteHistoryStore>& AppEnvironment::noteHistory() const {
    return services_->noteHistory_;
}

const std::shared_ptr<VaultNoteIndex>& AppEnvironment::noteIndex() const {
    return services_->noteIndex_;
}
const std::shared_ptr<DictationHistoryStore>& AppEnvironment::dictationHistory() const {
    return services_->dictationHistory_;
}
VaultErrorPresenter* AppEnvironment::vaultErrorPresenter() const {
    return services_->vaultErrorPresenter_.get();
}
ModelCenterViewModel& AppEnvironment::modelCenter() const {
    return *services_->modelCenter_;
}
ModelActivation& AppEnvironment::modelActivation() const {
    return *services_->modelActivation_;
}
PermissionGuidanceModel& AppEnvironment::permissionGuidance() const {
    return *services_->permissionGuidance_;
}
DesktopOpener& AppEnvironment::desktopOpener() const {
    return *services_->desktopOpener_;
}
const std::shared_ptr<DesktopOpener>& AppEnvironment::sharedDesktopOpener() const {
    return services_->desktopOpener_;
}
OnboardingFlow& AppEnvironment::onboardingFlow() const {
    return *services_->onboardingFlow_;
}
FirstRecordingChecklistModel& AppEnvironment::firstRecordingChecklist() const {
    return *services_->firstRecordingChecklist_;
}
PersonalNotesController& AppEnvironment::notesController() const {
    return *services_->notesController_;
}
PanelViewModel* AppEnvironment::panelViewModel() const {
    return services_->panelViewModel_.get();
}
LegalNoticeStore* AppEnvironment::legalNoticeStore() const {
    return services_->legalNoticeStore_.get();
}
LaunchRecoveryCoordinator* AppEnvironment::launchRecovery() const {
    return services_->launchRecovery_.get();
}
WatchFolderBridge* AppEnvironment::watchFolderCoordinator() const {
    return services_->watchFolder_.get();
}
WatchFolderPresenter* AppEnvironment::watchFolderPresenter() const {
    return services_->watchFolderPresenter_.get();
}
WatchFolderSupervisor& AppEnvironment::watchFolderSupervisor() const {
    return *services_->watchFolderSupervisor_;
}
DictationServices& AppEnvironment::dictation() const {
    return *services_->dictation_;
}

void AppEnvironment::requestStopOfWork() {
    services_->workers_->requestStop();
}

void AppEnvironment::Services::buildInitialState(Dependencies& dependencies) {
    settings_ = std::move(dependencies.settings);
    keychain_ = std::move(dependencies.keychain);
    windows_ = dependencies.windows;
    log_ = std::move(dependencies.log);
    shortcuts_ = dependencies.shortcuts;
    systemSettings_ = dependencies.systemSettings ? std::move(dependencies.systemSettings)
                                                  : std::make_shared<SystemSettingsOpener>();
    anthropic_ = std::move(dependencies.anthropic);
    notificationCenter_ = dependencies.notifications != nullptr
                              ? dependencies.notifications
                              : &DesktopNotificationCenter::current();
    workers_ = std::make_shared<BackgroundWorkers>();
    routing_ = std::make_unique<WindowRouting>(windows_);
}

void AppEnvironment::Services::buildMeetingProcessing(Dependencies& dependencies) {
    meetingProcessing_ = std::make_unique<MeetingProcessing>(MeetingProcessing::Dependencies{
        .settings = settings_,
        .keychain = keychain_,
        .anthropic = anthropic_,
        .workers = workers_,
        .services = std::move(dependencies.meetingServices),
        .log = log_,
    });
}

void AppEnvironment::Services::buildRecordingCoordinator(Dependencies& dependencies) {
    recordingCoordinator_ = std::make_unique<RecordingCoordinator>(
        meetingProcessing_->collaborators(std::move(dependencies.makeCaptureEngine)));
    meetingProcessing_->attachCoordinator(*recordingCoordinator_);
    routing_->followRecording(*recordingCoordinator_);
    attachNotesToCoordinator();
}

void AppEnvironment::Services::connectServices() {
    // Where a note lies may have changed: whoever shows a note's place asks again.
    QObject::connect(noteIndexService_.get(), &NoteIndexService::changed, &joins_,
                     [root = &root_] { Q_EMIT root->noteHistoryChanged(); });
    QObject::connect(&settings_->changes(), &AppSettingsChangeNotifier::changed,
                     noteIndexService_.get(),
                     [service = noteIndexService_.get()](AppSettingKey key) {
                         if (key == AppSettingKey::vaultPath || key == AppSettingKey::outputFolder)
                             service->check();
                     });
    // A vault that comes back (its drive mounted, its folder made) is looked at again.
    if (vaultErrorPresenter_)
        QObject::connect(&vaultErrorPresenter_->reachability(), &VaultReachability::stateChanged,
                         noteIndexService_.get(), &NoteIndexService::check);
    QObject::connect(meetingProcessing_.get(), &MeetingProcessing::notesPaneRequested,
                     routing_.get(), &WindowRouting::requestNotesPane);
    QObject::connect(meetingProcessing_.get(), &MeetingProcessing::meetingNoteRecorded, &joins_,
                     [root = &root_] { Q_EMIT root->noteHistoryChanged(); });
    // The center's marks show the meeting model of the store, whoever wrote it; an activation
    // that leaves the store as it was refreshes them too.
    ModelCenterViewModel* center = modelCenter_.get();
    QObject::connect(&settings_->changes(), &AppSettingsChangeNotifier::changed, center,
                     [center](AppSettingKey key) {
                         if (key == AppSettingKey::whisperModel)
                             center->refresh();
                     });
    modelActivation_->attach(*dictation_);
    QObject::connect(modelActivation_.get(), &ModelActivation::meetingModelReaffirmed, center,
                     &ModelCenterViewModel::refresh);
    RecordingCoordinator* coordinator = recordingCoordinator_.get();
    QObject::connect(notesController_.get(), &PersonalNotesController::quitRetrySaved, coordinator,
                     &RecordingCoordinator::resumeAfterNotesResolved);
    // A queued meeting shows as such until its note is in the vault, then as written.
    if (vaultErrorPresenter_ != nullptr) {
        QObject::connect(vaultErrorPresenter_.get(), &VaultErrorPresenter::flushesFinished, &joins_,
                         [this] { settleQueuedMeetingNote(); });
        QObject::connect(coordinator, &RecordingCoordinator::stateChanged, &joins_,
                         [this] { settleQueuedMeetingNote(); });
        // The panel's line under a queued meeting names what the note waits for, as the
        // banner above it does.
        const VaultReachability* reachability = &vaultErrorPresenter_->reachability();
        PanelViewModel* panel = panelViewModel_.get();
        const auto followVault = [reachability, panel] {
            panel->setQueuedNoteWait(PanelViewModel::queuedNoteWaitFor(reachability->state()));
            // A shown note's actions are offered only while it is in the vault.
            panel->noteWhereaboutsChanged();
        };
        QObject::connect(reachability, &VaultReachability::stateChanged, panel, followVault);
        QObject::connect(vaultErrorPresenter_.get(), &VaultErrorPresenter::flushesFinished, panel,
                         &PanelViewModel::noteWhereaboutsChanged);
        followVault();
    }
    QObject::connect(
        watchFolderSupervisor_.get(), &WatchFolderSupervisor::voiceNoteProduced, &joins_,
        [this](const std::filesystem::path& url,
               const std::optional<WatchFileOutcome::ReplacedNote>& replaced) {
            // A queued whole memo's note that is to take its first part's note's
            // place is that note's: its record follows it once it lands.
            std::error_code error;
            const bool takesAPlace = noteQueue_ && !std::filesystem::exists(url, error) &&
                                     noteQueue_->replacesAnEarlierNote(url.filename().string());
            if (!takesAPlace)
                recordNoteHistory(url, NoteHistoryKind::voiceNote, replaced);
            panelViewModel_->voiceNoteProduced(url);
        });
    if (watchFolder_ != nullptr) {
        // The scan loop reads the pause from the bridge's copy, which follows the meeting here.
        WatchFolderSupervisor* supervisor = watchFolderSupervisor_.get();
        const auto followMeeting = [supervisor, coordinator] {
            supervisor->followMeeting(coordinator->state());
        };
        QObject::connect(coordinator, &RecordingCoordinator::stateChanged, supervisor,
                         followMeeting);
        followMeeting();
    }
    // Dictation's availability follows a watch-folder import and a launch recovery starting or
    // ending.
    DictationServices* dictation = dictation_.get();
    if (watchFolder_ != nullptr)
        QObject::connect(watchFolder_.get(), &WatchFolderBridge::progressChanged, dictation,
                         &DictationServices::applyDictationAvailability);
    QObject::connect(launchRecovery_.get(), &LaunchRecoveryCoordinator::isRecoveringChanged,
                     dictation, &DictationServices::applyDictationAvailability);
    // Queued: a recovered note is recorded after the recovery's own follow-ups.
    QObject::connect(
        launchRecovery_.get(), &LaunchRecoveryCoordinator::noteRecovered, &joins_,
        [this](const std::filesystem::path& note) {
            recordNoteHistory(note, NoteHistoryKind::meeting);
        },
        Qt::QueuedConnection);
    // The coordinator's state hook feeds the first-recording checklist; the tray follows the
    // coordinator's own signals.
    attachRecordingStateHook();
}

void AppEnvironment::Services::runStartUpActions() {
    noteIndexService_->start();
    registerRecordingShortcut();
    dictation_->startUp();
    // Vault polling follows the line below. The watch folder's failure and note callbacks are
    // given to its bridge when it is built and reach the environment weakly.
    requestNotificationAuthorization();
    startVaultPolling();
    dictation_->applySettings();
}

} // namespace sorvel
