/*
 * Connects the settings window to the window router and supplies what it needs. The constructor
 * collects services from the environment, registers a builder and listens for route changes;
 * buildWindow() then packs those services and the current route into a request whenever a window
 * is asked for. While a window exists, later route changes are passed to it through window_. The
 * destructor withdraws the builder and deletes the window before the services it uses are gone.
 */
#include "SorvelApp/Settings/SettingsWindowRegistration.hpp"

#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Dictation/DictationFailurePresenter.hpp"
#include "SorvelApp/Dictation/DictationModelPreparation.hpp"
#include "SorvelApp/Dictation/DictationServices.hpp"
#include "SorvelApp/Feedback/InputMonitoringPreflight.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/Platform/FnKeyMonitor.hpp"
#include "SorvelApp/Platform/SystemDesktopOpener.hpp"
#include "SorvelApp/Settings/GeneralSettingsView.hpp"
#include "SorvelApp/Settings/RecordingSettingsView.hpp"
#include "SorvelApp/Settings/SettingsRootView.hpp"
#include "SorvelApp/Settings/SummarizationSettingsView.hpp"
#include "SorvelApp/Settings/VaultSettingsView.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelApp/Support/LegalNoticeStore.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelApp/WindowRouting.hpp"

namespace sorvel {

// The factories capture plain pointers, not this object. The opener is owned here, so it must be
// created before this runs, and pages using it must be gone before this object is.
SettingsTabPages SettingsWindowRegistration::productionTabPages() {
    GlobalShortcutRegistry* shortcuts = &dependencies_.shortcuts;
    DesktopOpener* opener = desktopOpener_.get();
    return {
        .general = [shortcuts](const SettingsPageContext& context, QWidget* parent) -> QWidget* {
            return new GeneralSettingsView({.store = context.store,
                                            .registry = shortcuts,
                                            .onShowSetup = context.showSetup,
                                            .onShowPrivacy = context.showPrivacy,
                                            .loginItem = {}},
                                           parent);
        },
        .recording = [](const SettingsPageContext& context, QWidget* parent) -> QWidget* {
            return new RecordingSettingsView(
                {.store = context.store, .onOpenModels = context.openModels, .inputDevices = {}},
                parent);
        },
        .vault = [opener, queue = dependencies_.environment.noteQueue()](
                     const SettingsPageContext& context, QWidget* parent) -> QWidget* {
            // The queue is captured when the factories are made, but the count is asked for at
            // each call, so it stays current; with no queue it is 0.
            return new VaultSettingsView(
                {.store = context.store,
                 .opener = opener,
                 .chooseFolder = {},
                 .ask = {},
                 .mountChanges = nullptr,
                 .waitingNotes = [queue] { return queue ? queue->pendingCount() : 0; }},
                parent);
        },
        .summarization = [opener](const SettingsPageContext& context, QWidget* parent) -> QWidget* {
            return new SummarizationSettingsView(
                {.store = context.store, .keychain = context.keychain, .opener = opener}, parent);
        },
    };
}

SettingsWindowRegistration::SettingsWindowRegistration(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {
    // Read from the member, because the constructor's parameter has already been moved from.
    AppEnvironment& environment = dependencies_.environment;

    desktopOpener_ = std::make_unique<SystemDesktopOpener>();
    permissionGuidance_ = &environment.permissionGuidance();
    legalNotices_ = environment.legalNoticeStore();
    modelCenter_ = &environment.modelCenter();
    DictationServices& dictation = environment.dictation();
    dictation_ = &dictation;
    inputMonitoring_ = &dictation.inputMonitoringPreflight();
    fnKeyMonitor_ = &dictation.fnKeyMonitor();
    failurePresenter_ = &dictation.failurePresenter();
    preparation_ = &dictation.modelPreparation();
    historyStore_ = &dictation.historyStore();

    // Registered after the pointers above are set, since buildWindow() reads them and may run as
    // soon as the router knows it. The builder captures this, so the destructor has to take it
    // back.
    dependencies_.windows.registerWindow(QString::fromLatin1(WindowRouter::settingsId),
                                         [this] { return buildWindow(); });
    connect(&environment.routing(), &WindowRouting::settingsRouteRequestChanged, this, [this] {
        // A change that comes while no window exists is not lost: buildWindow() reads the current
        // request when it makes the next one.
        if (window_)
            window_->setRouteRequest(dependencies_.environment.routing().settingsRouteRequest());
    });
}

SettingsWindowRegistration::~SettingsWindowRegistration() {
    // The empty builder replaces the one that captured this. It goes in before the window is
    // deleted, so a request for the window during the deletion cannot build another. If no window
    // exists, deleting null does nothing.
    dependencies_.windows.registerWindow(QString::fromLatin1(WindowRouter::settingsId), {});
    // The window reaches this object's services and the environment's, which go first.
    delete dependencies_.windows.window(QString::fromLatin1(WindowRouter::settingsId));
}

SettingsRootView* SettingsWindowRegistration::window() const {
    return window_.data();
}

std::unique_ptr<QWidget> SettingsWindowRegistration::buildWindow() {
    // The route is read at build time, so a request made before the window existed decides its
    // first tab. Pages given in the dependencies replace the production set as a whole: if they
    // leave vault empty, that tab is blank and does not fall back to the production page.
    auto window = std::make_unique<SettingsRootView>(SettingsRootView::Request{
        .store = dependencies_.settings.get(),
        .keychain = &dependencies_.environment.keychain(),
        .modelCenter = modelCenter_,
        .permissionGuidance = permissionGuidance_,
        .legalNoticeStore = legalNotices_,
        .onRetryDictationPreparation = dependencies_.onRetryDictationPreparation,
        .inputMonitoringPreflight = inputMonitoring_,
        .fnKeyMonitor = fnKeyMonitor_,
        .dictationFailurePresenter = failurePresenter_,
        .dictationModelPreparation = preparation_,
        .dictationHistoryStore = historyStore_,
        .shortcuts = &dependencies_.shortcuts,
        .routeRequest = dependencies_.environment.routing().settingsRouteRequest(),
        .onRetryFnListener =
            [dictation = dictation_] {
                // Tests the copy of dictation_ taken when the window was built, so a retry without
                // dictation services does nothing.
                if (dictation)
                    dictation->applySettings();
            },
        .pages = dependencies_.pages.value_or(productionTabPages()),
    });
    // Noted before ownership passes to the caller. window_ only observes the window, for route
    // changes and window().
    window_ = window.get();
    return window;
}

} // namespace sorvel
