#include "SorvelApp/Onboarding/OnboardingWindowRegistration.hpp"

#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Onboarding/OnboardingRootView.hpp"
#include "SorvelApp/WindowRouter.hpp"

namespace sorvel {

void registerOnboardingWindow(WindowRouter& windows, AppEnvironment& environment) {
    windows.registerWindow(QString::fromLatin1(WindowRouter::onboardingId), [&environment] {
        auto view = std::make_unique<OnboardingRootView>(OnboardingRootView::Dependencies{
            .flow = environment.onboardingFlow(),
            .desktopOpener = environment.desktopOpener(),
            .chooseFolder = {},
            // The first-recording checklist's instructions join the consent page here once
            // the checklist exists.
            .makeChecklistInstructions = {},
        });
        view->resize(view->sizeHint());
        return std::unique_ptr<QWidget>(std::move(view));
    });
}

} // namespace sorvel
