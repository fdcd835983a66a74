#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace sorvel {

class DesktopNotificationCenter;

// Runs the application action that belongs to a notification the user responded to:
// "sorvel.grantAccess" leads to the privacy permissions, "sorvel.chooseVault" to the vault
// settings, anything else (including a notification without a category) brings the application
// to the front. Clicking the notification and choosing its action button do the same.
//
// GUI thread only; the callbacks are called on it and must not wait.
class NotificationActionRouter : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    struct Actions {
        Action openSystemPrivacySettings;
        Action openVaultSettings;
        Action activateApp;
    };

    explicit NotificationActionRouter(Actions actions, QObject* parent = nullptr);

    // Makes this router the one that answers the center's responses (it replaces any other).
    void attachTo(DesktopNotificationCenter& center);

    void route(const QString& categoryIdentifier);

private:
    Actions actions_;
};

} // namespace sorvel
