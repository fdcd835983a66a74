// Settings and notes-pane routing: no service opens a window itself; it asks the environment,
// and the windows follow the observable requests.
#include "SorvelApp/AppEnvironment.hpp"

#include "SorvelApp/WindowCloseObserver.hpp"
#include "SorvelApp/WindowRouter.hpp"

#include <QPointer>
#include <QTimer>

namespace sorvel {

namespace {
// Requests for the settings window or the notes pane become state on the environment, which the
// windows follow. Opening settings prefers an installed handler; otherwise the wanted tab is
// stored, the close observer installed and the window opened, in that order. The accessory path
// stores the tab at once but runs its opening action only after the delay. Services get callables
// that go through the holder, so they need no pointer to the environment.
constexpr int accessoryOpenDelayMs = 150;
}

// At most one of the two runs. With neither set, the request is dropped without a word.
void AppEnvironment::dispatchOpenSettings(SettingsTab tab, const OpenSettingsHandler& handler,
                                          const OpenSettingsHandler& fallback) {
    if (handler)
        handler(tab);
    else if (fallback)
        fallback(tab);
}

void AppEnvironment::openSettings(SettingsTab tab) {
    QPointer<AppEnvironment> weak(this);
    dispatchOpenSettings(tab, openSettingsHandler_, [weak](SettingsTab wanted) {
        if (weak)
            weak->openSettingsFallback(wanted);
    });
}

void AppEnvironment::installWindowCloseObserver() {
    QPointer<RecordingCoordinator> weakCoordinator(recordingCoordinator_.get());
    // The closure reads the state each time it is asked, so one installation serves later
    // recordings too. A coordinator that is gone counts as not recording.
    WindowCloseObserver::installOnce([weakCoordinator] {
        const RecordingCoordinator* coordinator = weakCoordinator.data();
        return coordinator != nullptr &&
               coordinator->state().stateCase() == RecordingState::Case::recording;
    });
}

void AppEnvironment::openSettingsFallback(SettingsTab tab) {
    // Stored before the window opens, so the tab is already known when it appears. Without a
    // router the request stays stored and no window is opened from here.
    setSettingsRouteRequest(SettingsRouteRequest::fresh(tab));
    installWindowCloseObserver();
    if (windows_ != nullptr)
        windows_->open(QString::fromLatin1(WindowRouter::settingsId));
}

void AppEnvironment::openSettingsFromAccessory(SettingsTab targetTab, AppEnvironment& environment,
                                               std::function<void()> openSettingsAction) {
    environment.setSettingsRouteRequest(SettingsRouteRequest::fresh(targetTab));
    environment.installWindowCloseObserver();
    // Deferred so the calling view (a popup) can close before the window comes forward.
    QTimer::singleShot(accessoryOpenDelayMs, &environment,
                       [action = std::move(openSettingsAction)] {
                           // The environment is the timer's context object, so the action does not
                           // run if the environment is destroyed during the delay.
                           if (action)
                               action();
                       });
}

void AppEnvironment::requestNotesPane() {
    // A counter, so that a repeated request is still a change: 3 becomes 4 and signals, while
    // writing true again to the pending flag below signals nothing.
    setNotesPaneRequest(notesPaneRequest_ + 1);
    setPendingNotesPaneRoute(true);
}

AppEnvironment::OpenSettingsHandler AppEnvironment::openSettingsThroughHolder() const {
    return [holder = holder_](SettingsTab tab) {
        holder->perform([tab](AppEnvironment& environment) { environment.openSettings(tab); });
    };
}

std::function<void()> AppEnvironment::requestNotesPaneThroughHolder() const {
    return [holder = holder_] {
        holder->perform([](AppEnvironment& environment) { environment.requestNotesPane(); });
    };
}

} // namespace sorvel
