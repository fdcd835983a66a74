// Construction and start-up of the composition root. Each step is one build function, run in
// the fixed order below; a service added later gets its own build function at its place in
// that order, and its signals are joined in connectServices, after every build step.
#include "SorvelApp/AppEnvironment.hpp"

#include "SorvelApp/Dictation/DictationServices.hpp"
#include "SorvelApp/Feedback/WatchFolderBridge.hpp"
#include "SorvelApp/Feedback/WatchFolderSupervisor.hpp"
#include "SorvelApp/HotkeyFailurePresenter.hpp"
#include "SorvelApp/MainWindow/PersonalNotesController.hpp"
#include "SorvelApp/ModelActivation.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/Onboarding/PermissionLiveOperations.hpp"
#include "SorvelApp/Platform/DesktopNotificationCenter.hpp"
#include "SorvelApp/Platform/SystemSettingsOpener.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/LaunchRecoveryCoordinator.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/WindowRouting.hpp"

namespace sorvel {

AppEnvironment::AppEnvironment(Dependencies dependencies, QObject* parent) : QObject(parent) {
    buildInitialState(dependencies);
    buildMeetingProcessing(dependencies);
    buildNotificationSeams();
    buildPermissionGuidance(dependencies);
    buildLegalNoticeStore();
    buildFirstRecordingChecklist();
    buildNoteQueue();
    buildNoteHistory();
    buildDictationHistory();
    buildNotesController();
    buildModelCenter();
    buildRecordingCoordinator(dependencies);
    buildPanelViewModel(*recordingCoordinator_);
    buildOnboardingFlow();
    buildVaultErrorPresenter();
    buildHotkeyFailurePresenter();
    buildNotificationRouter();
    buildLaunchRecovery(dependencies);
    buildWatchFolder(dependencies);
    buildDictation();
    startDictationHistoryMonitoring();
    connectServices();
    runStartUpActions();
}

AppEnvironment::~AppEnvironment() {
    // The meeting road is a child and outlives the members: it must not signal into this
    // half-destroyed environment. Stopping the workers first ends their tasks as interrupted
    // before the services those tasks reach go.
    if (meetingProcessing_)
        meetingProcessing_->disconnect(this);
    if (workers_)
        workers_->requestStop();
}

void AppEnvironment::buildInitialState(Dependencies& dependencies) {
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
    routing_ = new WindowRouting(windows_, this);
}

void AppEnvironment::buildMeetingProcessing(Dependencies& dependencies) {
    meetingProcessing_ = new MeetingProcessing(
        {
            .settings = settings_,
            .keychain = keychain_,
            .anthropic = anthropic_,
            .workers = workers_,
            .services = std::move(dependencies.meetingServices),
            .log = log_,
        },
        this);
}

void AppEnvironment::buildRecordingCoordinator(Dependencies& dependencies) {
    recordingCoordinator_ = std::make_unique<RecordingCoordinator>(
        meetingProcessing_->collaborators(std::move(dependencies.makeCaptureEngine)));
    meetingProcessing_->attachCoordinator(*recordingCoordinator_);
    routing_->followRecording(*recordingCoordinator_);
    attachNotesToCoordinator();
}

void AppEnvironment::requestStopOfWork() {
    workers_->requestStop();
}

void AppEnvironment::connectServices() {
    connect(meetingProcessing_, &MeetingProcessing::notesPaneRequested, routing_,
            &WindowRouting::requestNotesPane);
    connect(meetingProcessing_, &MeetingProcessing::meetingNoteRecorded, this,
            &AppEnvironment::noteHistoryChanged);
    // The center's marks show the meeting model of the store, whoever wrote it; an activation
    // that leaves the store as it was refreshes them too.
    ModelCenterViewModel* center = modelCenter_.get();
    connect(&settings_->changes(), &AppSettingsChangeNotifier::changed, center,
            [center](AppSettingKey key) {
                if (key == AppSettingKey::whisperModel)
                    center->refresh();
            });
    modelActivation_->attach(*dictation_);
    connect(modelActivation_.get(), &ModelActivation::meetingModelReaffirmed, center,
            &ModelCenterViewModel::refresh);
    RecordingCoordinator* coordinator = recordingCoordinator_.get();
    connect(notesController_, &PersonalNotesController::quitRetrySaved, coordinator,
            &RecordingCoordinator::resumeAfterNotesResolved);
    // A queued meeting shows as such until its note is in the vault, then as written.
    if (vaultErrorPresenter_ != nullptr) {
        connect(vaultErrorPresenter_, &VaultErrorPresenter::flushesFinished, this,
                &AppEnvironment::settleQueuedMeetingNote);
        connect(coordinator, &RecordingCoordinator::stateChanged, this,
                &AppEnvironment::settleQueuedMeetingNote);
    }
    connect(watchFolderSupervisor_, &WatchFolderSupervisor::voiceNoteProduced, this,
            [this](const std::filesystem::path& url) {
                recordNoteHistory(url, NoteHistoryKind::voiceNote);
            });
    if (watchFolder_ != nullptr) {
        // The scan loop reads the pause from the bridge's copy, which follows the meeting here.
        WatchFolderSupervisor* supervisor = watchFolderSupervisor_;
        const auto followMeeting = [supervisor, coordinator] {
            supervisor->followMeeting(coordinator->state());
        };
        connect(coordinator, &RecordingCoordinator::stateChanged, supervisor, followMeeting);
        followMeeting();
    }
    // Dictation's availability follows a watch-folder import and a launch recovery starting or
    // ending.
    DictationServices* dictation = dictation_.get();
    if (watchFolder_ != nullptr)
        connect(watchFolder_, &WatchFolderBridge::progressChanged, dictation,
                &DictationServices::applyDictationAvailability);
    connect(launchRecovery_, &LaunchRecoveryCoordinator::isRecoveringChanged, dictation,
            &DictationServices::applyDictationAvailability);
    // Queued: a recovered note is recorded after the recovery's own follow-ups.
    connect(
        launchRecovery_, &LaunchRecoveryCoordinator::noteRecovered, this,
        [this](const std::filesystem::path& note) {
            recordNoteHistory(note, NoteHistoryKind::meeting);
        },
        Qt::QueuedConnection);
    // The coordinator's state hook feeds the first-recording checklist; the tray follows the
    // coordinator's own signals.
    attachRecordingStateHook();
}

void AppEnvironment::runStartUpActions() {
    registerRecordingShortcut();
    startDictation();
    // Vault polling follows the line below. The watch folder's failure and note callbacks are
    // given to its bridge when it is built and reach the environment weakly.
    requestNotificationAuthorization();
    startVaultPolling();
    dictation_->applySettings();
}

} // namespace sorvel
