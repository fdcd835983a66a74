// The first-run wizard's flow over the environment's settings, key store and shared guidance.
#include "SorvelApp/AppEnvironment.hpp"

#include "SorvelApp/Onboarding/OnboardingFlow.hpp"

namespace sorvel {

void AppEnvironment::buildOnboardingFlow() {
    onboardingFlow_ = std::make_unique<OnboardingFlow>(OnboardingFlow::Dependencies{
        .settings = settings_,
        .apiKeyStore = keychain_,
        .permissionGuidance = permissionGuidance_.get(),
        // The environment cannot yet tell when model changes are blocked (no model center or
        // exclusive-processing state here), so it answers as while it is absent: not now.
        .canActivateModel = [] { return false; },
    });
}

bool AppEnvironment::showOnboarding() const {
    return !onboardingFlow_->isComplete();
}

} // namespace sorvel
