// The first-recording checklist: built over the same defaults as the settings and fed by the
// recording coordinator's state hook.
#include "SorvelApp/AppEnvironment.hpp"

#include "SorvelApp/Dictation/DictationServices.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistModel.hpp"

namespace sorvel {

void AppEnvironment::buildFirstRecordingChecklist() {
    firstRecordingChecklist_ = new FirstRecordingChecklistModel(settings_->defaults(), this);
}

void AppEnvironment::attachRecordingStateHook() {
    recordingCoordinator_->setOnStateChange(
        [self = QPointer<AppEnvironment>(this)](const RecordingState& state) {
            AppEnvironment* environment = self.data();
            if (environment == nullptr)
                return;
            if (FirstRecordingChecklistModel* checklist = environment->firstRecordingChecklist_)
                checklist->observe(state);
            if (DictationServices* dictation = environment->dictation_.get())
                dictation->applyDictationAvailability();
        });
}

} // namespace sorvel
