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
class DictationServices;
class FnKeyMonitor;
class GlobalShortcutRegistry;
class InputMonitoringPreflight;
class LegalNoticeStore;
class ModelCenterViewModel;
class PermissionGuidanceModel;
class SettingsRootView;
class WindowRouter;

// The settings window of the application: registers the "settings" factory with the window
// router and keeps the window it built following the environment's settingsRouteRequest. Each
// window is built from the current request and the services below; the tab pages built outside the
// Settings area come from productionTabPages().
//
// Every window shows the environment's own services (model center, permission guidance, legal
// notices, the dictation preflight, Fn-key monitor, failure presenter, model preparation and
// history store).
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
        // The composition root's dictation-retry operation; empty while it has none ("Retry
        // model preparation" then reaches nothing).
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

private:
    std::unique_ptr<QWidget> buildWindow();

    Dependencies dependencies_;
    std::unique_ptr<DesktopOpener> desktopOpener_;
    // The environment's own services: one of each in the application.
    PermissionGuidanceModel* permissionGuidance_ = nullptr;
    LegalNoticeStore* legalNotices_ = nullptr;
    ModelCenterViewModel* modelCenter_ = nullptr;
    InputMonitoringPreflight* inputMonitoring_ = nullptr;
    FnKeyMonitor* fnKeyMonitor_ = nullptr;
    DictationFailurePresenter* failurePresenter_ = nullptr;
    DictationModelPreparation* preparation_ = nullptr;
    DictationHistoryStore* historyStore_ = nullptr;
    QPointer<DictationServices> dictation_;
    QPointer<SettingsRootView> window_;
};

} // namespace sorvel
