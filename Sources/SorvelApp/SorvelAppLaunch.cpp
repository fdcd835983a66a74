// The shell's launch part: the main window's refresh signal, the windows the launch may open
// and the launch sequence that connects the running application.
#include "SorvelApp/SorvelApp.hpp"

#include "SorvelApp/AppDelegate.hpp"
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Launch/LaunchSequence.hpp"
#include "SorvelApp/Launch/LaunchWindows.hpp"
#include "SorvelApp/MainWindow/MainWindowHost.hpp"
#include "SorvelApp/MainWindow/PersonalNotesController.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Onboarding/OnboardingWindowRegistration.hpp"
#include "SorvelApp/WindowRouter.hpp"

namespace sorvel {

// The lambdas copy the environment pointer, not a reference to this local variable, which is gone
// once the method returns.
void SorvelApp::buildLaunchSequence() {
    AppEnvironment* environment = environment_.get();
    // Both callbacks defer their work: the wizard is built when the factory is called, and
    // completion is read at each call, so onboarding finished later is seen.
    LaunchWindows::registerWindows({
        .environment = *environment_,
        .windows = *windows_,
        .makeWizard = [environment] { return makeOnboardingWizard(*environment); },
        .onboardingIsComplete =
            [environment] { return environment->onboardingFlow().isComplete(); },
    });
    // Only built here; start queues its run. The refresh signal is taken from the main window
    // host, which must therefore exist already. For unsaved notes, the blocked state comes from
    // meeting processing, while retrying, copying and continuing go to the notes controller.
    launch_ = std::make_unique<LaunchSequence>(LaunchSequence::Dependencies{
        .environment = *environment_,
        .delegate = *delegate_,
        .refreshSignal = mainWindowHost_->refreshSignal(),
        .windows = *windows_,
        .unsavedNotes = {
            .isBlocked = [environment] { return environment->meetingProcessing().notesBlocked(); },
            .retrySave = [environment] { return environment->notesController().retrySave(); },
            .copyNotes = [environment] { environment->notesController().copyNotes(); },
            .continueWithoutUnsavedChanges =
                [environment] { environment->notesController().continueWithoutUnsavedChanges(); },
        },
    });
}

} // namespace sorvel
