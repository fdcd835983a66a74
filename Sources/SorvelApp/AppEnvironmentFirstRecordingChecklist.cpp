// The first-recording checklist: built over the same defaults as the settings and fed by the
// recording coordinator's state hook.
#include "SorvelApp/AppEnvironmentServices.hpp"

#include "SorvelApp/Dictation/DictationServices.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistModel.hpp"

namespace sorvel {

void AppEnvironment::Services::buildFirstRecordingChecklist() {
    firstRecordingChecklist_ =
        std::make_unique<FirstRecordingChecklistModel>(settings_->defaults());
}

void AppEnvironment::Services::attachRecordingStateHook() {
    recordingCoordinator_->setOnStateChange(
        [self = QPointer<AppEnvironment>(&root_)](const RecordingState& state) {
            AppEnvironment* environment = self.data();
            if (environment == nullptr)
                return;
            if (FirstRecordingChecklistModel* checklist =
                    environment->services_->firstRecordingChecklist_.get())
                checklist->observe(state);
            if (DictationServices* dictation = environment->services_->dictation_.get())
                dictation->applyDictationAvailability();
        });
}

} // namespace sorvel
