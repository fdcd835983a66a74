/*
 * Turns a session bus call into a Qt signal, so the receiver needs no D-Bus code.
 */
#include "SorvelApp/InstanceBusService.hpp"

namespace sorvel {

InstanceBusService::InstanceBusService(QObject* parent) : QObject(parent) {}

QString InstanceBusService::objectPath(const QString& applicationId) {
    return QLatin1Char('/') + QString(applicationId).replace(QLatin1Char('.'), QLatin1Char('/'));
}

bool InstanceBusService::exportOn(QDBusConnection& bus, const QString& applicationId) {
    // Scriptable slots only: slots inherited from QObject, such as deleteLater, stay off the bus.
    return bus.registerObject(objectPath(applicationId), applicationId, this,
                              QDBusConnection::ExportScriptableSlots);
}

void InstanceBusService::OpenMainWindow() {
    Q_EMIT openMainWindowRequested();
}

} // namespace sorvel
