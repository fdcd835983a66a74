// The model center and model activation. The center reads the two model settings directly and
// asks the model activation for the busy test and the activation itself, so it can be built
// before the dictation stack that holds the busy rule.
#include "SorvelApp/AppEnvironmentServices.hpp"

#include "SorvelApp/ModelActivation.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"

namespace sorvel {

void AppEnvironment::Services::buildModelCenter() {
    modelActivation_ = std::make_shared<ModelActivation>(settings_);
    modelCenter_ = std::make_unique<ModelCenterViewModel>(ModelCenterViewModel::Dependencies{
        .meetingModel = [settings = settings_] { return settings->whisperModel(); },
        .dictationModel = [settings = settings_] { return settings->dictationWhisperModel(); },
        .isPipelineBusy = [activation =
                               modelActivation_] { return activation->changesAreBlocked(); },
        .activate = [activation = modelActivation_](
                        WhisperModel model, ModelUse use) { activation->activate(model, use); },
        // The application's workers: quitting stops a preparation, its transfer included.
        .workers = workers_,
    });
}

} // namespace sorvel
