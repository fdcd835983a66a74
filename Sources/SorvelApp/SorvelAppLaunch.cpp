// The shell's launch part: the main window's refresh signal, the windows the launch may open
// and the launch sequence that connects the running application.
#include "SorvelApp/SorvelApp.hpp"

#include "SorvelApp/AppDelegate.hpp"
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Launch/LaunchSequence.hpp"
#include "SorvelApp/Launch/LaunchWindows.hpp"
#include "SorvelApp/MainWindow/MainWindowRefreshSignal.hpp"
#include "SorvelApp/WindowRouter.hpp"

namespace sorvel {

void SorvelApp::buildLaunchSequence() {
    mainWindowRefresh_ = std::make_unique<MainWindowRefreshSignal>();
    // The first-run wizard joins here (makeWizard) once it exists.
    LaunchWindows::registerWindows({.environment = *environment_, .windows = *windows_});
    AppEnvironment* environment = environment_.get();
    launch_ = std::make_unique<LaunchSequence>(LaunchSequence::Dependencies{
        .environment = *environment_,
        .delegate = *delegate_,
        .refreshSignal = *mainWindowRefresh_,
        .windows = *windows_,
        .unsavedNotes =
            {
                .isBlocked =
                    [environment] {
                        const auto& blocked = environment->meetingServices().notesBlocked;
                        return blocked && blocked();
                    },
            },
    });
}

} // namespace sorvel
