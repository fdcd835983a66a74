// The dictation stack of the environment: built after the recording coordinator, whose state
// it follows, and started with the other global shortcuts. The rules that gate dictation live
// in DictationServices; this file only connects them to the meeting side.
#include "SorvelApp/AppEnvironment.hpp"

#include "SorvelApp/Dictation/DictationServices.hpp"
#include "SorvelApp/Feedback/WatchFolderBridge.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelApp/Support/LaunchRecoveryCoordinator.hpp"

namespace sorvel {

void AppEnvironment::buildDictation() {
    DictationServices::Surroundings surroundings{
        .recordingState = [this] { return recordingCoordinator_->state().stateCase(); },
        .isStartingRecording = [this] { return recordingCoordinator_->isStartingRecording(); },
        .isWatchProcessing =
            [this] { return watchFolder_ != nullptr && watchFolder_->progress().isProcessing; },
        .isRecoveringSessions = [this] { return launchRecovery_->isRecovering(); },
        .notesBlocked = [this] { return meetingProcessing_->notesBlocked(); },
        .modelCenterIsPreparing = [this] { return modelCenter_ && modelCenter_->isPreparing(); },
        .modelCenterStatusText =
            [this] { return modelCenter_ ? modelCenter_->statusText() : std::nullopt; },
        .refreshModelCenter =
            [this] {
                if (modelCenter_)
                    modelCenter_->refresh();
            },
    };
    dictation_ = std::make_unique<DictationServices>(DictationServices::Dependencies{
        .settings = settings_,
        .workers = workers_,
        .shortcuts = shortcuts_,
        .surroundings = std::move(surroundings),
        .log = log_,
        .historyStore = dictationHistory_,
    });

    // The meeting side settles dictation through these unless a caller brought its own.
    const QPointer<DictationServices> services(dictation_.get());
    if (!meetingProcessing_->services().prepareForMeetingCapture) {
        meetingProcessing_->services().prepareForMeetingCapture =
            [services]() -> QCoro::Task<void> {
            DictationServices* dictation = services.data();
            if (dictation == nullptr)
                co_return;
            QCoro::Task<> settling = dictation->prepareForMeetingCapture();
            co_await std::move(settling);
        };
    }
    if (!meetingProcessing_->services().prepareExclusiveProcessing) {
        meetingProcessing_->services().prepareExclusiveProcessing =
            [services]() -> QCoro::Task<void> {
            DictationServices* dictation = services.data();
            if (dictation == nullptr)
                co_return;
            QCoro::Task<> settling = dictation->prepareExclusiveProcessing();
            co_await std::move(settling);
        };
    }
    // Every change of the meeting's state (see attachRecordingStateHook, after the checklist) or
    // of a start under way re-evaluates availability.
    recordingCoordinator_->setOnStartStateChange([services](bool) {
        if (DictationServices* dictation = services.data())
            dictation->applyDictationAvailability();
    });
    // So do a watch-folder import and a launch recovery starting or ending.
    DictationServices* dictation = dictation_.get();
    if (watchFolder_ != nullptr)
        connect(watchFolder_, &WatchFolderBridge::progressChanged, dictation,
                &DictationServices::applyDictationAvailability);
    connect(launchRecovery_, &LaunchRecoveryCoordinator::isRecoveringChanged, dictation,
            &DictationServices::applyDictationAvailability);
}

void AppEnvironment::startDictation() {
    dictation_->startUp();
}

} // namespace sorvel
