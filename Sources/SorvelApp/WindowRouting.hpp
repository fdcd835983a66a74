#pragma once

#include "SorvelApp/Settings/SettingsRouteRequest.hpp"
#include "SorvelApp/Settings/SettingsTab.hpp"

#include <QObject>
#include <QPointer>

#include <functional>

namespace sorvel {

class RecordingCoordinator;
class WindowRouter;

// Which window the application wants next: the settings window at a tab and the main window's
// notes pane. No service opens a window itself; it asks here, and the windows follow the
// observable requests. Built before the services that ask, so the actions it hands out never
// reach a half-built root.
//
// GUI thread only.
class WindowRouting : public QObject {
    Q_OBJECT
    Q_PROPERTY(int notesPaneRequest READ notesPaneRequest WRITE setNotesPaneRequest NOTIFY
                   notesPaneRequestChanged)
    Q_PROPERTY(bool pendingNotesPaneRoute READ pendingNotesPaneRoute WRITE setPendingNotesPaneRoute
                   NOTIFY pendingNotesPaneRouteChanged)
public:
    // Shows the settings window at a tab (installed by a view that can open it).
    using OpenSettingsHandler = std::function<void(SettingsTab)>;

    // Opens "settings" on the fallback path; may be null.
    explicit WindowRouting(WindowRouter* windows, QObject* parent = nullptr);

    // While the coordinator records, the window-close observer keeps closing windows from
    // quitting; held weakly.
    void followRecording(const RecordingCoordinator& coordinator);

    // Shows the settings window at the tab: through openSettingsHandler when one is installed,
    // else through openSettingsFallback (this object held weakly).
    void openSettings(SettingsTab tab);
    // Calls the handler with the tab when given, else the fallback.
    static void dispatchOpenSettings(SettingsTab tab, const OpenSettingsHandler& handler,
                                     const OpenSettingsHandler& fallback);
    // Records a fresh request for the tab, installs the window-close observer once and opens
    // the router's "settings" window (which selects the request's tab).
    void openSettingsFallback(SettingsTab tab);
    // The handler path of a view holding its own open-settings action: records a fresh request
    // for the tab, installs the window-close observer once and calls the action 150 ms later
    // on the GUI thread (unless the routing is gone by then); returns at once.
    static void openSettingsFromAccessory(SettingsTab targetTab, WindowRouting& routing,
                                          std::function<void()> openSettingsAction);
    // Adds 1 to notesPaneRequest, then sets pendingNotesPaneRoute.
    void requestNotesPane();

    // The two requests as actions for services; holding this object weakly, they do nothing
    // once it is gone.
    OpenSettingsHandler openSettingsAction();
    std::function<void()> requestNotesPaneAction();

    // --- Observable state (each write of an equal value is stored silently) -------------------
    const SettingsRouteRequest& settingsRouteRequest() const { return settingsRouteRequest_; }
    void setSettingsRouteRequest(const SettingsRouteRequest& value);
    int notesPaneRequest() const { return notesPaneRequest_; }
    void setNotesPaneRequest(int value);
    bool pendingNotesPaneRoute() const { return pendingNotesPaneRoute_; }
    void setPendingNotesPaneRoute(bool value);
    const OpenSettingsHandler& openSettingsHandler() const { return openSettingsHandler_; }
    // A callback has no equality: every write notifies.
    void setOpenSettingsHandler(OpenSettingsHandler handler);

Q_SIGNALS:
    void settingsRouteRequestChanged();
    void notesPaneRequestChanged();
    void pendingNotesPaneRouteChanged();
    void openSettingsHandlerChanged();

private:
    void installWindowCloseObserver();

    QPointer<WindowRouter> windows_;
    QPointer<const RecordingCoordinator> recording_;
    SettingsRouteRequest settingsRouteRequest_ = SettingsRouteRequest::fresh(SettingsTab::general);
    int notesPaneRequest_ = 0;
    bool pendingNotesPaneRoute_ = false;
    OpenSettingsHandler openSettingsHandler_;
};

} // namespace sorvel
