// The process-wide notification center joined to the meeting flow: what it posts for the
// coordinator and the shortcut's failure presenter, and which action a response runs.
#include "SorvelApp/AppEnvironmentServices.hpp"

#include "SorvelApp/Platform/DesktopNotificationCenter.hpp"
#include "SorvelApp/Support/NotificationActionRouter.hpp"
#include "SorvelApp/Support/RecordingNotifier.hpp"

namespace sorvel {

void AppEnvironment::Services::buildNotificationSeams() {
    // Filled before the coordinator is built: it takes postRecordingStarted then.
    DesktopNotificationCenter* center = notificationCenter_;
    if (!meetingProcessing_->services().postRecordingStarted)
        meetingProcessing_->services().postRecordingStarted = [center] {
            // Started, not awaited: recording never waits for the notification server.
            RecordingNotifier::postRecordingStarted(center);
        };
    if (!meetingProcessing_->services().postMicrophoneLost)
        meetingProcessing_->services().postMicrophoneLost = [center] {
            RecordingNotifier::postMicrophoneLost(center);
        };
    if (!meetingProcessing_->services().postRecordingStopped)
        meetingProcessing_->services().postRecordingStopped = [center](const QString& message) {
            RecordingNotifier::postRecordingStopped(message, center);
        };
    if (!meetingProcessing_->services().postStartFailure)
        meetingProcessing_->services().postStartFailure =
            [center](QString message, std::optional<RecordingErrorAction> action) {
                return RecordingNotifier::postStartFailure(std::move(message), action, center);
            };
}

void AppEnvironment::Services::buildNotificationRouter() {
    QPointer<AppEnvironment> weak(&root_);
    const auto through = [weak](void (AppEnvironment::*action)()) {
        return [weak, action] {
            if (AppEnvironment* environment = weak.data())
                (environment->*action)();
        };
    };
    notificationRouter_ =
        std::make_unique<NotificationActionRouter>(NotificationActionRouter::Actions{
            .openSystemPrivacySettings = through(&AppEnvironment::openSystemPrivacySettings),
            .openVaultSettings = through(&AppEnvironment::openVaultSettings),
            .activateApp = through(&AppEnvironment::activateApp),
        });
    notificationRouter_->attachTo(*notificationCenter_);
}

void AppEnvironment::Services::requestNotificationAuthorization() {
    // Registers the categories; started, not awaited, so a silent server delays nothing.
    RecordingNotifier::requestAuthorizationIfNeeded(notificationCenter_);
}

} // namespace sorvel
