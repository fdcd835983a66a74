#include "SorvelApp/Settings/SettingsWindowRegistration.hpp"

#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Dictation/DictationFailurePresenter.hpp"
#include "SorvelApp/Dictation/DictationModelPreparation.hpp"
#include "SorvelApp/Feedback/InputMonitoringPreflight.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Onboarding/PermissionAppIdentity.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/Onboarding/PermissionLiveOperations.hpp"
#include "SorvelApp/Platform/FnKeyMonitor.hpp"
#include "SorvelApp/Platform/SystemDesktopOpener.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Settings/GeneralSettingsView.hpp"
#include "SorvelApp/Settings/RecordingSettingsView.hpp"
#include "SorvelApp/Settings/SettingsRootView.hpp"
#include "SorvelApp/Settings/SummarizationSettingsView.hpp"
#include "SorvelApp/Settings/VaultSettingsView.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelApp/Support/LegalNoticeStore.hpp"
#include "SorvelApp/WindowRouter.hpp"

#include <QCoreApplication>

namespace sorvel {

namespace {

bool meetingIsBusy(const RecordingCoordinator* coordinator) {
    if (coordinator == nullptr)
        return true;
    switch (coordinator->state().stateCase()) {
    case RecordingState::Case::recording:
    case RecordingState::Case::transcribing:
    case RecordingState::Case::summarizing:
        return true;
    default:
        return false;
    }
}

} // namespace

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
                {.store = context.store,
                 .onRecordingSettingsChanged = context.onRecordingSettingsChanged,
                 .onOpenModels = context.openModels,
                 .inputDevices = {}},
                parent);
        },
        .vault = [opener](const SettingsPageContext& context, QWidget* parent) -> QWidget* {
            return new VaultSettingsView(
                {.store = context.store,
                 .onWatchFolderSettingsChanged = context.onWatchFolderSettingsChanged,
                 .opener = opener,
                 .chooseFolder = {}},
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
    AppEnvironment& environment = dependencies_.environment;
    AppSettingsStore& settings = *dependencies_.settings;

    desktopOpener_ = std::make_unique<SystemDesktopOpener>();
    permissionOperations_ =
        std::make_unique<PermissionLiveOperations>(PermissionLiveOperations::Dependencies{
            .settingsOpener = environment.systemSettings(),
            .desktopOpener = *desktopOpener_,
            .notificationCenter = environment.notificationCenter(),
        });
    permissionGuidance_ = std::make_unique<PermissionGuidanceModel>(
        permissionOperations_->operations(),
        PermissionAppIdentity(QStringLiteral("Sorvel"),
                              QString::fromStdString(dependencies_.bundle.identifier),
                              QString::fromStdString(dependencies_.bundle.version), std::nullopt,
                              QUrl::fromLocalFile(QCoreApplication::applicationFilePath())));
    // The legal notices share the settings' defaults and keep them alive with the store.
    legalNotices_ = std::make_unique<LegalNoticeStore>(
        std::shared_ptr<UserDefaults>(dependencies_.settings, &settings.defaults()));

    failurePresenter_ = std::make_unique<DictationFailurePresenter>();
    preparation_ = std::make_unique<DictationModelPreparation>();
    inputMonitoring_ =
        std::make_unique<InputMonitoringPreflight>(InputMonitoringPreflight::Configuration{});
    QPointer<AppEnvironment> weakEnvironment(&environment);
    inputMonitoring_->setOnStateChange([weakEnvironment](InputMonitoringPreflightState) {
        if (weakEnvironment)
            weakEnvironment->dictationSettingsDidChange();
    });
    inputMonitoring_->startMonitoring();
    fnKeyMonitor_ = std::make_unique<FnKeyMonitor>();

    const LogSink log = standardErrorLogSink();
    const auto folder = AppEnvironment::storeDirectory(
        [] { return DictationHistoryStore::defaultHistoryDirectory(); }, "Sorvel-dictation-history",
        log);
    // Without a folder every history write fails and the tab says so.
    historyStore_ =
        std::make_unique<DictationHistoryStore>(folder.value_or(std::filesystem::path()));
    historyStore_->startMonitoring();

    modelCenter_ = std::make_unique<ModelCenterViewModel>(ModelCenterViewModel::Dependencies{
        .meetingModel = [store = &settings] { return store->whisperModel(); },
        .dictationModel = [store = &settings] { return store->dictationWhisperModel(); },
        .isPipelineBusy =
            [coordinator = QPointer<RecordingCoordinator>(&environment.recordingCoordinator()),
             preparation = preparation_.get()] {
                return meetingIsBusy(coordinator.data()) || preparation->isPreparing();
            },
        .activate =
            [weakEnvironment, store = &settings,
             preparation = preparation_.get()](WhisperModel model, ModelUse use) {
                if (use == ModelUse::meetings) {
                    store->setWhisperModel(model);
                    if (weakEnvironment)
                        weakEnvironment->recordingSettingsDidChange();
                } else {
                    store->setDictationWhisperModel(model);
                    preparation->reset();
                    if (weakEnvironment)
                        weakEnvironment->dictationSettingsDidChange();
                }
            },
    });

    dependencies_.windows.registerWindow(QString::fromLatin1(WindowRouter::settingsId),
                                         [this] { return buildWindow(); });
    connect(&environment, &AppEnvironment::settingsRouteRequestChanged, this, [this] {
        if (window_)
            window_->setRouteRequest(dependencies_.environment.settingsRouteRequest());
    });
}

SettingsWindowRegistration::~SettingsWindowRegistration() {
    dependencies_.windows.registerWindow(QString::fromLatin1(WindowRouter::settingsId), {});
    // The window reaches this object's services and the environment's, which go first.
    delete dependencies_.windows.window(QString::fromLatin1(WindowRouter::settingsId));
}

SettingsRootView* SettingsWindowRegistration::window() const {
    return window_.data();
}

std::unique_ptr<QWidget> SettingsWindowRegistration::buildWindow() {
    QPointer<AppEnvironment> environment(&dependencies_.environment);
    auto window = std::make_unique<SettingsRootView>(SettingsRootView::Request{
        .store = dependencies_.settings.get(),
        .keychain = &dependencies_.environment.keychain(),
        .modelCenter = modelCenter_.get(),
        .permissionGuidance = permissionGuidance_.get(),
        .legalNoticeStore = legalNotices_.get(),
        .onRetryDictationPreparation = dependencies_.onRetryDictationPreparation,
        .inputMonitoringPreflight = inputMonitoring_.get(),
        .fnKeyMonitor = fnKeyMonitor_.get(),
        .dictationFailurePresenter = failurePresenter_.get(),
        .dictationModelPreparation = preparation_.get(),
        .dictationHistoryStore = historyStore_.get(),
        .shortcuts = &dependencies_.shortcuts,
        .routeRequest = dependencies_.environment.settingsRouteRequest(),
        .onWatchFolderSettingsChanged = dependencies_.onWatchFolderSettingsChanged,
        .onDictationSettingsChanged =
            [environment] {
                if (environment)
                    environment->dictationSettingsDidChange();
            },
        .onRecordingSettingsChanged =
            [environment] {
                if (environment)
                    environment->recordingSettingsDidChange();
            },
        .pages = dependencies_.pages.value_or(productionTabPages()),
    });
    window_ = window.get();
    return window;
}

} // namespace sorvel
