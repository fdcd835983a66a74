/*
 * Turns requests for the settings window or the notes pane into observable state and calls. A
 * settings request goes to the installed handler if there is one; otherwise it is recorded here
 * and the window router opens the window. A notes request only changes two properties that views
 * can watch. The router, the followed coordinator and this object inside its own callbacks are
 * held through QPointer, so each is checked for null before use.
 */
#include "SorvelApp/WindowRouting.hpp"

#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Support/ObservableProperty.hpp"
#include "SorvelApp/WindowCloseObserver.hpp"
#include "SorvelApp/WindowRouter.hpp"

#include <QTimer>

namespace sorvel {

namespace {
constexpr int accessoryOpenDelayMs = 150;
}

WindowRouting::WindowRouting(WindowRouter* windows, QObject* parent)
    : QObject(parent), windows_(windows) {}

void WindowRouting::followRecording(const RecordingCoordinator& coordinator) {
    recording_ = &coordinator;
}

void WindowRouting::dispatchOpenSettings(SettingsTab tab, const OpenSettingsHandler& handler,
                                         const OpenSettingsHandler& fallback) {
    if (handler)
        handler(tab);
    else if (fallback)
        fallback(tab);
}

void WindowRouting::openSettings(SettingsTab tab) {
    // With a handler installed, only the handler runs: no route request is recorded and the router
    // is not asked.
    QPointer<WindowRouting> weak(this);
    dispatchOpenSettings(tab, openSettingsHandler_, [weak](SettingsTab wanted) {
        if (weak)
            weak->openSettingsFallback(wanted);
    });
}

void WindowRouting::installWindowCloseObserver() {
    // The coordinator is looked up when the predicate runs, not when it is installed, so one
    // followed later still counts. With the routing or the coordinator gone the answer is false.
    WindowCloseObserver::installOnce([weak = QPointer<const WindowRouting>(this)] {
        const WindowRouting* routing = weak.data();
        const RecordingCoordinator* coordinator =
            routing != nullptr ? routing->recording_.data() : nullptr;
        return coordinator != nullptr &&
               coordinator->state().stateCase() == RecordingState::Case::recording;
    });
}

void WindowRouting::openSettingsFallback(SettingsTab tab) {
    // Stored before the window opens, so a window built or raised by open() finds the wanted tab
    // already in place. Without a router the request is still recorded.
    setSettingsRouteRequest(SettingsRouteRequest::fresh(tab));
    installWindowCloseObserver();
    if (WindowRouter* windows = windows_.data())
        windows->open(QString::fromLatin1(WindowRouter::settingsId));
}

void WindowRouting::openSettingsFromAccessory(SettingsTab targetTab, WindowRouting& routing,
                                              std::function<void()> openSettingsAction) {
    routing.setSettingsRouteRequest(SettingsRouteRequest::fresh(targetTab));
    routing.installWindowCloseObserver();
    // Deferred so the calling view (a popup) can close before the window comes forward.
    QTimer::singleShot(accessoryOpenDelayMs, &routing, [action = std::move(openSettingsAction)] {
        if (action)
            action();
    });
}

void WindowRouting::requestNotesPane() {
    // The counter makes each request a new value: a second one goes from 1 to 2 and notifies
    // again, although the flag is already true and stays silent. Directly connected listeners of
    // the counter run before the flag is set.
    setNotesPaneRequest(notesPaneRequest_ + 1);
    setPendingNotesPaneRoute(true);
}

WindowRouting::OpenSettingsHandler WindowRouting::openSettingsAction() {
    // Goes through openSettings, so the handler installed at the time of the call is used, not the
    // one present when the action was handed out.
    return [weak = QPointer<WindowRouting>(this)](SettingsTab tab) {
        if (WindowRouting* routing = weak.data())
            routing->openSettings(tab);
    };
}

std::function<void()> WindowRouting::requestNotesPaneAction() {
    return [weak = QPointer<WindowRouting>(this)] {
        if (WindowRouting* routing = weak.data())
            routing->requestNotesPane();
    };
}

void WindowRouting::setSettingsRouteRequest(const SettingsRouteRequest& value) {
    assignAndNotify(this, settingsRouteRequest_, value,
                    &WindowRouting::settingsRouteRequestChanged);
}

void WindowRouting::setNotesPaneRequest(int value) {
    assignAndNotify(this, notesPaneRequest_, value, &WindowRouting::notesPaneRequestChanged);
}

void WindowRouting::setPendingNotesPaneRoute(bool value) {
    assignAndNotify(this, pendingNotesPaneRoute_, value,
                    &WindowRouting::pendingNotesPaneRouteChanged);
}

void WindowRouting::setOpenSettingsHandler(OpenSettingsHandler handler) {
    openSettingsHandler_ = std::move(handler);
    Q_EMIT openSettingsHandlerChanged();
}

} // namespace sorvel
