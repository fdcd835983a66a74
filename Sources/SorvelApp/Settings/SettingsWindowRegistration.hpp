#pragma once

#include "SorvelApp/Settings/SettingsTabPages.hpp"
#include "SorvelApp/Support/BundleInformation.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace sorvel {

class AppEnvironment;
class AppSettingsStore;
class DesktopOpener;
class DictationFailurePresenter;
class DictationHistoryStore;
class DictationModelPreparation;
class FnKeyMonitor;
class GlobalShortcutRegistry;
class InputMonitoringPreflight;
class LegalNoticeStore;
class ModelCenterViewModel;
class PermissionGuidanceModel;
class PermissionLiveOperations;
class SettingsRootView;
class WindowRouter;

// The settings window of the application: registers the "settings" factory with the window
// router and keeps the window it built following the environment's settingsRouteRequest. Each
// window is built from the current request, the environment's four settings callbacks and the
// services below; the tab pages built outside the Settings area come from productionTabPages().
//
// It owns the services the window needs that the composition root does not hold yet (model
// center, permission guidance, legal notices, the dictation preflight, Fn-key monitor, failure
// presenter, model preparation and history store); they live as long as this object, so every
// window shows the same ones.
//
// GUI thread only. Router, environment and shortcuts must outlive it.
class SettingsWindowRegistration : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        WindowRouter& windows;
        AppEnvironment& environment;
        std::shared_ptr<AppSettingsStore> settings;
        GlobalShortcutRegistry& shortcuts;
        BundleInformation bundle;
        // The composition root's watch-folder and dictation-retry operations; empty while it has
        // none (the Vault tab's changes and "Retry model preparation" then reach nothing).
        std::function<void()> onWatchFolderSettingsChanged = {};
        std::function<void()> onRetryDictationPreparation = {};
        // Empty: productionTabPages().
        std::optional<SettingsTabPages> pages = std::nullopt;
    };

    explicit SettingsWindowRegistration(Dependencies dependencies, QObject* parent = nullptr);
    ~SettingsWindowRegistration() override;

    // The General, Recording, Vault and Summarization pages of the application, over this
    // object's shortcuts and opener.
    SettingsTabPages productionTabPages();

    // The open settings window, or null.
    SettingsRootView* window() const;

    DictationFailurePresenter& dictationFailurePresenter() const { return *failurePresenter_; }
    DictationModelPreparation& dictationModelPreparation() const { return *preparation_; }
    DictationHistoryStore& dictationHistoryStore() const { return *historyStore_; }

private:
    std::unique_ptr<QWidget> buildWindow();

    Dependencies dependencies_;
    std::unique_ptr<DesktopOpener> desktopOpener_;
    std::unique_ptr<PermissionLiveOperations> permissionOperations_;
    std::unique_ptr<PermissionGuidanceModel> permissionGuidance_;
    std::unique_ptr<LegalNoticeStore> legalNotices_;
    std::unique_ptr<ModelCenterViewModel> modelCenter_;
    std::unique_ptr<InputMonitoringPreflight> inputMonitoring_;
    std::unique_ptr<FnKeyMonitor> fnKeyMonitor_;
    std::unique_ptr<DictationFailurePresenter> failurePresenter_;
    std::unique_ptr<DictationModelPreparation> preparation_;
    std::unique_ptr<DictationHistoryStore> historyStore_;
    QPointer<SettingsRootView> window_;
};

} // namespace sorvel
