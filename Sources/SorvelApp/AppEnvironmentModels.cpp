// The model center and model activation. The center reads the two model settings directly and
// reaches the environment through the holder for the busy test and the follow-ups of an
// activation, so it can be built before the environment is complete.
#include "SorvelApp/AppEnvironment.hpp"

#include "SorvelApp/Dictation/DictationServices.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"

namespace sorvel {

void AppEnvironment::buildModelCenter() {
    modelCenter_ = std::make_unique<ModelCenterViewModel>(ModelCenterViewModel::Dependencies{
        .meetingModel = [settings = settings_] { return settings->whisperModel(); },
        .dictationModel = [settings = settings_] { return settings->dictationWhisperModel(); },
        // Until the environment is complete nothing can say the pipeline is idle.
        .isPipelineBusy =
            [holder = holder_] {
                return holder->ask(true, [](const AppEnvironment& environment) {
                    return environment.modelChangesAreBlockedNow();
                });
            },
        .activate =
            [settings = settings_, holder = holder_](WhisperModel model, ModelUse use) {
                if (AppEnvironment* environment = holder->environment()) {
                    environment->activateModel(model, use);
                    return;
                }
                // The setting is still written; the follow-ups need the environment.
                if (use == ModelUse::dictation)
                    settings->setDictationWhisperModel(model);
                else
                    settings->setWhisperModel(model);
            },
    });
    // The center's marks show the meeting model of the store, whoever wrote it.
    connect(&settings_->changes(), &AppSettingsChangeNotifier::changed, this,
            [this](AppSettingKey key) {
                if (key == AppSettingKey::whisperModel && modelCenter_)
                    modelCenter_->refresh();
            });
}

void AppEnvironment::activateModel(WhisperModel model, ModelUse use) {
    if (use == ModelUse::dictation) {
        if (dictation_) {
            dictation_->activateDictationModel(model);
            return;
        }
        settings_->setDictationWhisperModel(model);
        return;
    }
    // A new model refreshes the center through the store; the same one refreshes it here.
    const bool sameModel = settings_->whisperModel() == model;
    settings_->setWhisperModel(model);
    if (sameModel && modelCenter_)
        modelCenter_->refresh();
}

bool AppEnvironment::modelChangesAreBlockedNow() const {
    // The dictation stack holds the whole rule once it exists.
    if (dictation_)
        return dictation_->modelChangesAreBlocked();
    if (!recordingCoordinator_)
        return true;
    if (recordingCoordinator_->isStartingRecording())
        return true;
    const RecordingState::Case state = recordingCoordinator_->state().stateCase();
    return state == RecordingState::Case::recording ||
           state == RecordingState::Case::transcribing ||
           state == RecordingState::Case::summarizing;
}

} // namespace sorvel
