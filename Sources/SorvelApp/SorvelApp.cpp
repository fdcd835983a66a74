/*
 * Runs the process from QApplication to exit status. main first lets the single-instance check
 * decide whether this copy goes on, then builds the settings and one SorvelApp on its stack,
 * connects outside requests to it and enters the event loop. The constructor builds the shell in
 * dependency order, later parts taking pointers or references to earlier ones. start shows the
 * tray icon and queues the launch sequence, which runs once the loop turns. Quits from the tray,
 * the panel and termination signals end in requestQuit; the session manager's request asks the
 * same delegate gate without ending the loop.
 */
#include "SorvelApp/SorvelApp.hpp"

#include "SorvelApp/AppDelegate.hpp"
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Dictation/DictationServices.hpp"
#include "SorvelApp/Feedback/WatchFolderSupervisor.hpp"
#include "SorvelApp/InstanceBusService.hpp"
#include "SorvelApp/Launch/LaunchSequence.hpp"
#include "SorvelApp/MainWindow/MainWindowHost.hpp"
#include "SorvelApp/MenuBarContent.hpp"
#include "SorvelApp/Panel/RecordingQuitConfirmation.hpp"
#include "SorvelApp/Platform/DesktopNotificationCenter.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/Platform/KeychainAPIKeyStore.hpp"
#include "SorvelApp/Platform/TerminationSignalPipe.hpp"
#include "SorvelApp/Settings/SettingsWindowRegistration.hpp"
#include "SorvelApp/SingleInstanceGuard.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/BrandAssets.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/JsonFileUserDefaults.hpp"
#include "SorvelApp/Support/ScrollAreaAccessible.hpp"
#include "SorvelApp/Support/UpdaterController.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/TrayIconPresenter.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "SorvelCore/VaultWriter/VaultPlace.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QSessionManager>

#include <cstdlib>

namespace sorvel {

// The parts are created in the order the header declares them. Members are destroyed in reverse,
// so a part goes before the earlier ones it refers to; a new member must keep both orders in step.
SorvelApp::SorvelApp(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {
    windows_ = std::make_unique<WindowRouter>(dependencies_.log);
    shortcuts_ = std::make_unique<GlobalShortcutRegistry>(dependencies_.settings->defaults(),
                                                          dependencies_.log);
    // Takes the raw pointers of the router and the shortcut registry, so both must exist by now.
    environment_ = std::make_unique<AppEnvironment>(AppEnvironment::Dependencies{
        .settings = dependencies_.settings,
        .keychain = dependencies_.keychain,
        .windows = windows_.get(),
        .log = dependencies_.log,
        .shortcuts = shortcuts_.get(),
        .systemSettings = nullptr,
        .anthropic = dependencies_.anthropic,
        .meetingServices = {},
        .makeCaptureEngine = dependencies_.makeCaptureEngine,
        .notifications = nullptr,
        .bundleInformation = dependencies_.bundle.table,
    });
    updater_ =
        std::make_unique<UpdaterController>(QString::fromStdString(dependencies_.bundle.version));
    delegate_ = std::make_unique<AppDelegate>();
    brand_ = std::make_unique<BrandAssets>();
    // The tray's quit goes through quitChosenByUser and so may open the recording question; the
    // panel's callback calls requestQuit directly.
    tray_ = std::make_unique<TrayIconPresenter>(TrayIconPresenter::Dependencies{
        .delegate = *delegate_,
        .windows = *windows_,
        .brand = *brand_,
        .requestQuit = [this] { quitChosenByUser(); },
        .isTrayAvailable = dependencies_.isTrayAvailable,
        .log = dependencies_.log,
        .coordinator = &environment_->recordingCoordinator(),
    });
    // Without a presenter nothing is connected and the badge is never set from here.
    if (VaultErrorPresenter* vault = environment_->vaultErrorPresenter()) {
        // The badge follows reachability and the queue, which a finished flush empties.
        const auto follow = [this, vault] { tray_->setVaultError(vault->hasError()); };
        // The tray is the context object, so both connections end with it and follow cannot run on
        // a destroyed tray.
        connect(&vault->reachability(), &VaultReachability::stateChanged, tray_.get(), follow);
        connect(vault, &VaultErrorPresenter::flushesFinished, tray_.get(), follow);
        // The signals tell only of later events; this call shows an error that is already there.
        follow();
    }
    registerPanelWindow();
    // The fields are filled by position, so their order must match the struct's. The launch
    // sequence needs this host's refresh signal.
    mainWindowHost_ = std::make_unique<MainWindowHost>(MainWindowHost::Dependencies{
        *environment_, *windows_, shortcuts_.get(), [this] { updater_->checkForUpdates(); }});
    settingsWindows_ =
        std::make_unique<SettingsWindowRegistration>(SettingsWindowRegistration::Dependencies{
            .windows = *windows_,
            .environment = *environment_,
            .settings = dependencies_.settings,
            .shortcuts = *shortcuts_,
            .bundle = dependencies_.bundle,
            .onRetryDictationPreparation =
                [environment = environment_.get()] {
                    environment->dictation().retryDictationPreparation();
                },
            .pages = std::nullopt});
    // Comes last, because it reads the environment, the delegate, the router and the main window
    // host.
    buildLaunchSequence();
}

void SorvelApp::registerPanelWindow() {
    // The factory reads the members when it runs, not now. The anchor is a callback too, so the
    // panel gets the tray icon's place at the time it asks.
    windows_->registerWindow(QString::fromLatin1(WindowRouter::panelId), [this] {
        return std::make_unique<MenuBarContent>(MenuBarContent::Dependencies{
            .environment = *environment_,
            .updater = *updater_,
            .watchFolder = environment_->watchFolderPresenter(),
            .vault = environment_->vaultErrorPresenter(),
            .shortcuts = shortcuts_.get(),
            .openSettingsAction =
                [this] { windows_->open(QString::fromLatin1(WindowRouter::settingsId)); },
            .requestQuit = [this] { requestQuit(); },
            .anchorGeometry = [this] { return tray_->trayIcon().geometry(); },
            .micDevices = {},
            .openURL = {},
            .panelMark = brand_->panelIcon(),
            .animated = true,
        });
    });
}

// Defined here because the header only forward-declares the types its unique_ptr members hold, and
// deleting them needs the complete types.
SorvelApp::~SorvelApp() = default;

// main relies on the launch sequence being queued here: what it queues afterwards runs behind it.
void SorvelApp::start() {
    tray_->start();
    // Once the event loop runs.
    QMetaObject::invokeMethod(launch_.get(), &LaunchSequence::start, Qt::QueuedConnection);
}

// False means the gate held the quit back; work then goes on untouched, since the stop is
// requested only after the gate has agreed.
bool SorvelApp::requestQuit() {
    if (delegate_->applicationShouldTerminate() != AppDelegate::TerminateReply::terminateNow)
        return false;
    // Quitting never waits for long work: a meeting being processed stays for recovery.
    environment_->requestStopOfWork();
    // Only tells the event loop to leave, so this call returns and the caller finishes first.
    // aboutToQuit follows, on which main announces the quit to other copies, and then exec returns
    // 0.
    QCoreApplication::exit(EXIT_SUCCESS);
    return true;
}

void SorvelApp::quitChosenByUser() {
    if (environment_->recordingCoordinator().state().stateCase() !=
        RecordingState::Case::recording) {
        requestQuit();
        return;
    }
    // A second quit while the question is open brings it forward instead of opening another. The
    // QPointer turns null when the box is destroyed, so a later quit asks anew.
    if (quitConfirmation_) {
        WindowRouter::bringForward(*quitConfirmation_);
        return;
    }
    // Confirming still goes through requestQuit, so the gate can refuse even then.
    quitConfirmation_ = RecordingQuitConfirmation::open(nullptr, [this] { requestQuit(); });
}

void SorvelApp::openMainWindowForAnotherCopy() {
    if (dependencies_.log)
        dependencies_.log("[SorvelApp] Another copy of Sorvel asked for the main window");
    // Before the launch sequence has wired the delegate, nothing opens.
    if (delegate_->openMainWindowAction)
        delegate_->openMainWindowAction();
}

// The locals are destroyed in reverse order: the shell goes before the bus service and the
// QApplication, which its windows need. The bus and the id, captured by reference below, outlive
// the event loop.
int SorvelApp::main(int argc, char** argv, const BundleInformation& bundle) {
    QApplication application(argc, argv);
    ScrollAreaAccessible::install();
    QApplication::setApplicationName(QStringLiteral("Sorvel"));
    QApplication::setApplicationVersion(QString::fromStdString(bundle.version));
    QApplication::setDesktopFileName(QString::fromStdString(bundle.identifier));
    // Sorvel lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    const LogSink log = standardErrorLogSink();
    const QString applicationId = QString::fromStdString(bundle.identifier);

    // The bus object exists before the name is ours, so a copy that hands over at once finds it.
    QDBusConnection bus = QDBusConnection::sessionBus();
    InstanceBusService instanceService;
    if (bus.isConnected())
        instanceService.exportOn(bus, applicationId);
    const auto tellUser = [&bus](const QString& title, const QString& body) {
        // This copy is about to end: waiting here for the server's answer blocks no window.
        DesktopNotificationCenter center(DesktopNotificationCenter::Configuration{.bus = bus});
        // Waits until the post has finished: the center is local to this lambda, and main returns
        // soon after.
        QCoro::waitFor(center.post({.title = title, .body = body}));
    };
    // May hold the start for a while: the wait for a quitting copy keeps its default limit of 10
    // seconds. The decision is used again after start.
    const SingleInstanceGuard::Decision decision = SingleInstanceGuard::enforceOnLaunch(
        {.bus = bus, .applicationId = applicationId, .log = log, .tellUser = tellUser});
    if (decision == SingleInstanceGuard::Decision::yielded)
        return EXIT_SUCCESS;
    // From the moment the event loop ends, this copy can open no window: a copy started while
    // it is ending waits for it instead of asking it.
    QObject::connect(
        &application, &QCoreApplication::aboutToQuit, &instanceService,
        [&bus, &applicationId] { SingleInstanceGuard::announceQuitting(bus, applicationId); });

    std::shared_ptr<UserDefaults> defaults;
    if (const auto file = JsonFileUserDefaults::standardLocation()) {
        defaults = std::make_shared<JsonFileUserDefaults>(*file, log);
    } else {
        log("[SorvelApp] Neither XDG_CONFIG_HOME nor HOME is set; settings last only this run");
        defaults = std::make_shared<InMemoryUserDefaults>();
    }
    // What is remembered of each vault's drive lives with the application's data, not among the
    // settings people sync between machines.
    std::optional<std::filesystem::path> vaultMemory;
    // With a data home of /home/user/.local/share the file is
    // /home/user/.local/share/Sorvel/vaults.json; without one, vaultMemory stays empty.
    if (const auto data = XDGPaths::dataHome())
        vaultMemory = *data / "Sorvel" / "vaults.json";
    auto vaultPlace = std::make_shared<VaultPlace>(VaultPlace::Request{.memoryFile = vaultMemory});
    SorvelApp shell({
        .bundle = bundle,
        .settings = std::make_shared<AppSettingsStore>(defaults, std::move(vaultPlace)),
        .keychain =
            std::make_shared<KeychainAPIKeyStore>(KeychainAPIKeyStore::applicationService, log),
        .isTrayAvailable = {},
        .log = log,
        .anthropic = AnthropicEndpoint::fromProcessEnvironment(log),
    });
    // With the shell as receiver the connection ends when the shell is destroyed, before the
    // service that sends the signal.
    QObject::connect(&instanceService, &InstanceBusService::openMainWindowRequested, &shell,
                     &SorvelApp::openMainWindowForAnotherCopy);

    // A termination signal goes to requestQuit, not quitChosenByUser, so it opens no recording
    // question; only the gate can hold it.
    TerminationSignalPipe terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignalPipe::terminationRequested, &shell,
                     [&shell] { shell.requestQuit(); });
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &shell,
                     [&shell](QSessionManager& manager) {
                         // The session manager needs its answer before this handler returns. A
                         // refusal cancels the session's end; an agreement leaves the loop
                         // running.
                         if (shell.delegate().applicationShouldTerminate() !=
                             AppDelegate::TerminateReply::terminateNow)
                             manager.cancel();
                     });

    shell.start();
    // Qt delivers queued calls of equal priority in the order they were posted: first
    // LaunchSequence::start, then this one, which finds the action set.
    if (decision == SingleInstanceGuard::Decision::launchInPlaceOfQuittingCopy) {
        // After the launch sequence has wired the delegate (queued before this).
        QMetaObject::invokeMethod(
            &shell,
            [&shell] {
                if (shell.delegate().openMainWindowAction)
                    shell.delegate().openMainWindowAction();
            },
            Qt::QueuedConnection);
    }
    return QApplication::exec();
}

} // namespace sorvel
