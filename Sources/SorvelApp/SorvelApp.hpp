#pragma once

#include "SorvelApp/Platform/APIKeyStoring.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Support/AnthropicEndpoint.hpp"
#include "SorvelApp/Support/BundleInformation.hpp"
#include "SorvelCore/Support/Log.hpp"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace sorvel {

class AppDelegate;
class AppEnvironment;
class AppSettingsStore;
class BrandAssets;
class GlobalShortcutRegistry;
class LaunchSequence;
class MainWindowHost;
class SettingsWindowRegistration;
class TrayIconPresenter;
class UpdaterController;
class WindowRouter;

// The normal application: owns the composition root and the shell around it (window router,
// delegate, updater, brand marks, tray icon), in that order of creation, for the life of the
// process. Every quit (the tray's "Quit Sorvel", SIGINT/SIGTERM, the session manager) goes
// through requestQuit and the delegate's quit gate; one the user chooses while a meeting records
// asks first whether to stop recording (RecordingQuitConfirmation).
//
// GUI thread only; needs a QApplication.
class SorvelApp : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        BundleInformation bundle;
        std::shared_ptr<AppSettingsStore> settings;
        std::shared_ptr<APIKeyStoring> keychain;
        std::function<bool()> isTrayAvailable = {}; // empty: ask the desktop
        LogSink log = standardErrorLogSink();
        // Read from the process environment once, by main.
        AnthropicEndpoint anthropic = AnthropicEndpoint::official();
        // Null: a CaptureEngine per start (tests record without a sound server).
        RecordingCoordinator::EngineFactory makeCaptureEngine = {};
    };

    explicit SorvelApp(Dependencies dependencies, QObject* parent = nullptr);
    ~SorvelApp() override;

    // The whole normal run: creates the QApplication, runs the single-instance check (a copy
    // that hands over returns 0 here, before any service exists), builds the application,
    // shows the tray icon and runs the event loop. Returns the process's exit status.
    static int main(int argc, char** argv, const BundleInformation& bundle);

    // Shows the tray icon (or the main window without a tray).
    void start();

    // Asks the quit gate; when it answers terminate now, the event loop ends with status 0.
    // Answers whether the quit goes ahead.
    bool requestQuit();
    // A quit the user chose (the tray's "Quit Sorvel"): while a meeting records, asks first and
    // quits only when the user confirms; otherwise requestQuit at once.
    void quitChosenByUser();
    // Another copy asked for the main window: activate and open "main".
    void openMainWindowForAnotherCopy();

    AppEnvironment& environment() { return *environment_; }
    WindowRouter& windows() { return *windows_; }
    AppDelegate& delegate() { return *delegate_; }
    UpdaterController& updater() { return *updater_; }
    const BrandAssets& brand() const { return *brand_; }
    TrayIconPresenter& tray() { return *tray_; }
    GlobalShortcutRegistry& shortcuts() { return *shortcuts_; }
    MainWindowHost& mainWindowHost() { return *mainWindowHost_; }
    SettingsWindowRegistration& settingsWindows() { return *settingsWindows_; }
    LaunchSequence& launchSequence() { return *launch_; }

private:
    // The tray popup "panel" (banners over the panel), built anew at each opening after a close.
    void registerPanelWindow();
    // The refresh signal, the launch-time windows and the launch sequence (SorvelAppLaunch.cpp).
    void buildLaunchSequence();

    Dependencies dependencies_;
    std::unique_ptr<WindowRouter> windows_;
    std::unique_ptr<GlobalShortcutRegistry> shortcuts_;
    std::unique_ptr<AppEnvironment> environment_;
    std::unique_ptr<UpdaterController> updater_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<BrandAssets> brand_;
    std::unique_ptr<TrayIconPresenter> tray_;
    std::unique_ptr<MainWindowHost> mainWindowHost_;
    // Before the environment goes: its windows reach the environment's services.
    std::unique_ptr<SettingsWindowRegistration> settingsWindows_;
    std::unique_ptr<LaunchSequence> launch_;
    // The recording question asked by quitChosenByUser while it is open.
    QPointer<QMessageBox> quitConfirmation_;
};

} // namespace sorvel
