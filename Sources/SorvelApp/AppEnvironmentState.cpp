// The environment's observable state: each write of an equal value is stored silently.
#include "SorvelApp/AppEnvironment.hpp"

#include "SorvelApp/Support/ObservableProperty.hpp"

namespace sorvel {

// Setters behind the environment's observable state. Those that go through assignAndNotify signal
// only on a change, so setting the pending route to true twice signals once.
void AppEnvironment::setSettingsRouteRequest(const SettingsRouteRequest& value) {
    assignAndNotify(this, settingsRouteRequest_, value,
                    &AppEnvironment::settingsRouteRequestChanged);
}

void AppEnvironment::setNotesPaneRequest(int value) {
    assignAndNotify(this, notesPaneRequest_, value, &AppEnvironment::notesPaneRequestChanged);
}

void AppEnvironment::setPendingNotesPaneRoute(bool value) {
    assignAndNotify(this, pendingNotesPaneRoute_, value,
                    &AppEnvironment::pendingNotesPaneRouteChanged);
}

// Handlers are not compared: each call signals, also one that passes an empty handler and so sends
// openSettings back to its fallback.
void AppEnvironment::setOpenSettingsHandler(OpenSettingsHandler handler) {
    openSettingsHandler_ = std::move(handler);
    Q_EMIT openSettingsHandlerChanged();
}

} // namespace sorvel
