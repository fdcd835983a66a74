// The recording shortcut and how an error it ends in reaches the user. The panel is never
// reported open, so every such error becomes a start-failure notification, or the
// notification's own action when none could be delivered.
#include "SorvelApp/AppEnvironmentServices.hpp"

#include "SorvelApp/GlobalHotkey.hpp"
#include "SorvelApp/HotkeyFailurePresenter.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/Platform/SystemSettingsOpener.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelApp/WindowRouting.hpp"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace sorvel {

namespace {

QCoro::Task<void> surfaceHotkeyOutcome(QPointer<AppEnvironment> self) {
    AppEnvironment* environment = self.data();
    if (environment == nullptr)
        co_return;
    co_await environment->recordingCoordinator().waitForInFlightToggle();
    environment = self.data();
    if (environment == nullptr)
        co_return;
    const RecordingState state = environment->recordingCoordinator().state();
    if (state.stateCase() != RecordingState::Case::error)
        co_return;
    co_await environment->hotkeyFailurePresenter().surfaceStartFailure(
        QString::fromStdString(state.message()), state.errorAction(), false);
}

QCoro::Task<void> postHotkeyStartFailure(QPointer<AppEnvironment> self, QString message,
                                         std::optional<RecordingErrorAction> action) {
    AppEnvironment* environment = self.data();
    if (environment == nullptr)
        co_return;
    bool delivered = false;
    if (const auto post = environment->meetingProcessing().services().postStartFailure)
        delivered = co_await post(message, action);
    environment = self.data();
    if (delivered || environment == nullptr)
        co_return;
    environment->performStartFailureAction(action);
}

} // namespace

void AppEnvironment::Services::buildHotkeyFailurePresenter() {
    QPointer<AppEnvironment> weak(&root_);
    hotkeyFailurePresenter_ = std::make_unique<HotkeyFailurePresenter>(
        [] { return false; },
        [weak](QString message, std::optional<RecordingErrorAction> action) {
            return postHotkeyStartFailure(weak, std::move(message), action);
        });
}

void AppEnvironment::Services::registerRecordingShortcut() {
    if (shortcuts_ == nullptr)
        return;
    QPointer<AppEnvironment> weak(&root_);
    GlobalHotkey::registerToggle(*shortcuts_, [weak] {
        if (AppEnvironment* environment = weak.data())
            environment->toggleFromHotkey();
    });
    // The X server tells no one when another application lets a chord go: a refused grab is
    // tried again on the vault's polling tick, which runs for the life of the process anyway.
    if (vaultErrorPresenter_ != nullptr)
        QObject::connect(&vaultErrorPresenter_->reachability().pollTimer(), &QTimer::timeout,
                         shortcuts_, &GlobalShortcutRegistry::retryRefused);
}

void AppEnvironment::toggleFromHotkey() {
    // A refused start is told by the coordinator at once; the press that stopped the meeting
    // already waits to surface how its processing ends.
    const bool refused = services_->recordingCoordinator_->startIsRefused();
    services_->recordingCoordinator_->toggle();
    if (refused)
        return;
    // Started, not awaited: the shortcut handler returns at once.
    surfaceHotkeyOutcome(QPointer<AppEnvironment>(this));
}

void AppEnvironment::performStartFailureAction(std::optional<RecordingErrorAction> action) {
    switch (action.value_or(RecordingErrorAction::openSorvel)) {
    case RecordingErrorAction::grantAccess:
        openSystemPrivacySettings();
        return;
    case RecordingErrorAction::chooseVault:
        openVaultSettings();
        return;
    case RecordingErrorAction::chooseMicrophone: {
        // The Recording settings hold the microphone picker.
        QPointer<AppEnvironment> weak(this);
        QTimer::singleShot(0, this, [weak] {
            if (AppEnvironment* environment = weak.data())
                environment->routing().openSettings(SettingsTab::recording);
        });
        return;
    }
    case RecordingErrorAction::openSorvel:
    case RecordingErrorAction::openNotes:
    // Never retried unasked: the user starts again from the application.
    case RecordingErrorAction::tryAgain:
        break;
    }
    activateApp();
}

void AppEnvironment::openSystemPrivacySettings() {
    // Linux asks nothing for the microphone or the monitor source: the sound settings are
    // where input and output are chosen.
    QPointer<AppEnvironment> weak(this);
    QTimer::singleShot(0, this, [weak] {
        AppEnvironment* environment = weak.data();
        if (environment == nullptr)
            return;
        const bool opened = environment->systemSettings().open(SystemSettingsPlace::soundInput);
        if (!opened && environment->services_->log_)
            environment->services_->log_(
                "[AppEnvironment] No sound settings program could be started");
    });
}

void AppEnvironment::openVaultSettings() {
    QPointer<AppEnvironment> weak(this);
    QTimer::singleShot(0, this, [weak] {
        if (AppEnvironment* environment = weak.data())
            environment->routing().openSettings(SettingsTab::vault);
    });
}

void AppEnvironment::activateApp() {
    QPointer<AppEnvironment> weak(this);
    QTimer::singleShot(0, this, [weak] {
        AppEnvironment* environment = weak.data();
        if (environment == nullptr)
            return;
        bool anyOpen = false;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || window->windowType() == Qt::Popup)
                continue;
            anyOpen = true;
            WindowRouter::bringForward(*window);
        }
        if (!anyOpen && environment->services_->windows_ != nullptr)
            environment->services_->windows_->open(QString::fromLatin1(WindowRouter::mainId));
    });
}

} // namespace sorvel
