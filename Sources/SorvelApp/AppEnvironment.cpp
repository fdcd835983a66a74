// Construction and start-up of the composition root. Each step is one build function, run in
// the fixed order below; a service added later gets its own build function at its place in
// that order, and joins the callbacks it needs (through the holder before
// fillEnvironmentHolder, weakly in attachWeakCallbacks after it).
#include "SorvelApp/AppEnvironment.hpp"

#include "SorvelApp/Dictation/DictationServices.hpp"
#include "SorvelApp/HotkeyFailurePresenter.hpp"
#include "SorvelApp/MainWindow/PersonalNotesController.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/Onboarding/PermissionLiveOperations.hpp"
#include "SorvelApp/Platform/DesktopNotificationCenter.hpp"
#include "SorvelApp/Platform/SystemSettingsOpener.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/WindowRouting.hpp"

namespace sorvel {

AppEnvironment::AppEnvironment(Dependencies dependencies, QObject* parent) : QObject(parent) {
    buildInitialState(dependencies);
    buildMeetingProcessing(dependencies);
    buildNotificationSeams();
    buildPermissionGuidance(dependencies);
    // Services built before the holder: warm state, listening indicator, permission guidance,
    // legal-notice store and checklist, note queue, note history, dictation history.
    buildLegalNoticeStore();
    buildFirstRecordingChecklist();
    buildNoteQueue();
    buildNoteHistory();
    buildDictationHistory();
    buildEnvironmentHolder();
    buildNotesController();
    // Services whose callbacks reach the environment through the holder: model center, notes
    // controller, recording coordinator (with its session store), panel, onboarding, vault and
    // hotkey presenters, notification router, launch recovery, watch folder, dictation stack,
    // residency.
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
    fillEnvironmentHolder();
    attachWeakCallbacks();
    runStartUpActions();
}

AppEnvironment::~AppEnvironment() {
    // Services outlive this body (members are destroyed after it); their callbacks must find
    // the holder empty rather than reach a half-destroyed environment.
    if (holder_)
        holder_->empty();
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
    connect(meetingProcessing_, &MeetingProcessing::notesPaneRequested, routing_,
            &WindowRouting::requestNotesPane);
    connect(meetingProcessing_, &MeetingProcessing::meetingNoteRecorded, this,
            &AppEnvironment::noteHistoryChanged);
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

void AppEnvironment::buildEnvironmentHolder() {
    holder_ = std::make_shared<EnvironmentHolder>();
}

void AppEnvironment::fillEnvironmentHolder() {
    holder_->fill(*this);
}

void AppEnvironment::attachWeakCallbacks() {
    // Weakly held callbacks of the residency coordinator, watch folder, recording coordinator,
    // Fn-key monitor and input-monitoring preflight attach here, in that order. The recording
    // coordinator's state hooks feed the first-recording checklist and dictation availability
    // (not there yet); the tray follows the coordinator's own signals.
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
