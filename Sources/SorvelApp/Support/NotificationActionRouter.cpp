/*
 * Maps the category string of a notification response to one of three stored callbacks and runs
 * it. attachTo() gives the center a closure that forwards each response to route().
 */
#include "SorvelApp/Support/NotificationActionRouter.hpp"

#include "SorvelApp/Platform/DesktopNotificationCenter.hpp"

#include <QPointer>

namespace sorvel {

NotificationActionRouter::NotificationActionRouter(Actions actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions)) {}

void NotificationActionRouter::attachTo(DesktopNotificationCenter& center) {
    // The QPointer turns null when the router is destroyed, so a center that outlives it calls
    // into nothing.
    center.setResponseHandler(
        [router = QPointer<NotificationActionRouter>(this)](const QString& categoryIdentifier) {
            if (router)
                router->route(categoryIdentifier);
        });
}

void NotificationActionRouter::route(const QString& categoryIdentifier) {
    const Action* action = &actions_.activateApp;
    if (categoryIdentifier == QStringLiteral("sorvel.grantAccess"))
        action = &actions_.openSystemPrivacySettings;
    else if (categoryIdentifier == QStringLiteral("sorvel.chooseVault"))
        action = &actions_.openVaultSettings;
    // Calling an empty std::function throws, so an action left unset is skipped.
    if (*action)
        (*action)();
}

} // namespace sorvel
