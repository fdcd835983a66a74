#include "SorvelApp/Onboarding/OnboardingWindowRegistration.hpp"

#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistInstructions.hpp"
#include "SorvelApp/Onboarding/OnboardingRootView.hpp"
#include "SorvelApp/WindowRouter.hpp"

namespace sorvel {

void registerOnboardingWindow(WindowRouter& windows, AppEnvironment& environment) {
    windows.registerWindow(QString::fromLatin1(WindowRouter::onboardingId), [&environment] {
        auto view = std::make_unique<OnboardingRootView>(OnboardingRootView::Dependencies{
            .flow = environment.onboardingFlow(),
            .desktopOpener = environment.desktopOpener(),
            .chooseFolder = {},
            .makeChecklistInstructions = [](QWidget* parent) -> QWidget* {
                return new FirstRecordingChecklistInstructions(parent);
            },
        });
        view->resize(view->sizeHint());
        return std::unique_ptr<QWidget>(std::move(view));
    });
}

} // namespace sorvel
