#pragma once

#include "SorvelApp/MainWindow/MainWindowRefreshSignal.hpp"

#include <QObject>

#include <functional>
#include <memory>

namespace sorvel {

class AppEnvironment;
class GlobalShortcutRegistry;
class MainWindowEnvironmentHost;
class WindowRouter;

// The application's side of the main window: owns the one refresh signal, registers the
// window "main" with the router (so the tray's "Open Sorvel", its double click and another
// copy's OpenMainWindow build or raise it), bumps the signal whenever the environment reports
// a settings change the Home and Dictation panes cannot observe, and opens the window on every
// Notes-pane request.
//
// GUI thread only. Lives as long as the application; destroying it destroys the main window.
class MainWindowHost final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        AppEnvironment& environment;                 // outlives the host
        WindowRouter& windows;                       // outlives the host
        GlobalShortcutRegistry* shortcuts = nullptr; // null: the fallback shortcut labels
        std::function<void()> checkForUpdates;
    };

    explicit MainWindowHost(Dependencies dependencies, QObject* parent = nullptr);
    ~MainWindowHost() override;

    MainWindowRefreshSignal& refreshSignal() { return refreshSignal_; }

private:
    Dependencies dependencies_;
    MainWindowRefreshSignal refreshSignal_;
    // What the window reads of the root; it outlives the window.
    std::unique_ptr<MainWindowEnvironmentHost> windowEnvironment_;
};

} // namespace sorvel
