// The dictation stack of the environment: built after the recording coordinator, whose state
// it follows, and started with the other global shortcuts. The rules that gate dictation live
// in DictationServices; this file only connects them to the meeting side.
#include "SorvelApp/AppEnvironmentServices.hpp"

#include "SorvelApp/Dictation/DictationServices.hpp"
#include "SorvelApp/Feedback/WatchFolderBridge.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelApp/Support/LaunchRecoveryCoordinator.hpp"

namespace sorvel {

void AppEnvironment::Services::buildDictation() {
    // Every service it asks is built before it and goes after it (it is the last service).
    const RecordingCoordinator* coordinator = recordingCoordinator_.get();
    const WatchFolderBridge* watchFolder = watchFolder_.get();
    const LaunchRecoveryCoordinator* launchRecovery = launchRecovery_.get();
    const MeetingProcessing* meeting = meetingProcessing_.get();
    ModelCenterViewModel* center = modelCenter_.get();
    DictationServices::Surroundings surroundings{
        .recordingState = [coordinator] { return coordinator->state().stateCase(); },
        .isStartingRecording = [coordinator] { return coordinator->isStartingRecording(); },
        .isWatchProcessing =
            [watchFolder] {
                return watchFolder != nullptr && watchFolder->progress().isProcessing;
            },
        .isRecoveringSessions = [launchRecovery] { return launchRecovery->isRecovering(); },
        .notesBlocked = [meeting] { return meeting->notesBlocked(); },
        .modelCenterIsPreparing = [center] { return center->isPreparing(); },
        .modelCenterStatusText = [center] { return center->statusText(); },
        .refreshModelCenter = [center] { center->refresh(); },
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
}

} // namespace sorvel
