/*
 * Supplies the window router with a factory that builds the onboarding wizard from the application
 * environment.
 */
#include "SorvelApp/Onboarding/OnboardingWindowRegistration.hpp"

#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Onboarding/FirstRecordingChecklistInstructions.hpp"
#include "SorvelApp/Onboarding/OnboardingRootView.hpp"
#include "SorvelApp/WindowRouter.hpp"

namespace sorvel {

std::unique_ptr<QWidget> makeOnboardingWizard(AppEnvironment& environment) {
    // The folder chooser is left empty; the checklist instructions come from a callback, so they
    // are built when asked for, under the parent given then.
    auto view = std::make_unique<OnboardingRootView>(OnboardingRootView::Dependencies{
        .flow = environment.onboardingFlow(),
        .desktopOpener = environment.desktopOpener(),
        .chooseFolder = {},
        .makeChecklistInstructions = [](QWidget* parent) -> QWidget* {
            return new FirstRecordingChecklistInstructions(parent);
        },
    });
    view->resize(view->sizeHint());
    return view;
}

void registerOnboardingWindow(WindowRouter& windows, AppEnvironment& environment) {
    // The factory keeps a reference to the environment and builds a new wizard on each call.
    windows.registerWindow(QString::fromLatin1(WindowRouter::onboardingId),
                           [&environment] { return makeOnboardingWizard(environment); });
}

} // namespace sorvel
