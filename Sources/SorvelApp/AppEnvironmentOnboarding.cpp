// The first-run wizard's flow over the environment's settings, key store, shared guidance and
// model center.
#include "SorvelApp/AppEnvironmentServices.hpp"

#include "SorvelApp/ModelActivation.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"

namespace sorvel {

void AppEnvironment::Services::buildOnboardingFlow() {
    onboardingFlow_ = std::make_unique<OnboardingFlow>(OnboardingFlow::Dependencies{
        .settings = settings_,
        .apiKeyStore = keychain_,
        // Through the one model center, so the wizard's preparation and the Models pane's can
        // never run at the same time. The center outlives the flow.
        .prepareModel =
            [center = modelCenter_.get()](WhisperModel model, ModelStateCallback onState) {
                return center->prepareModel(model, std::move(onState));
            },
        .permissionGuidance = permissionGuidance_.get(),
        .canActivateModel = [activation =
                                 modelActivation_] { return !activation->changesAreBlocked(); },
    });
}

bool AppEnvironment::showOnboarding() const {
    return !services_->onboardingFlow_->isComplete();
}

} // namespace sorvel
