#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace sorvel {

// The object another copy of Sorvel calls over the session bus: method OpenMainWindow on the
// interface named after the application id, at the path derived from it ("com.sorvel.app" →
// "/com/sorvel/app"). A call is answered at once and announced through openMainWindowRequested.
//
// GUI thread only; calls arrive through the GUI thread's event loop.
class InstanceBusService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.sorvel.app")
public:
    explicit InstanceBusService(QObject* parent = nullptr);

    static QString objectPath(const QString& applicationId);

    // Exports this object on the connection at the application id's path, under the interface
    // of that id; false when the bus refuses.
    bool exportOn(QDBusConnection& bus, const QString& applicationId);

public Q_SLOTS:
    Q_SCRIPTABLE void OpenMainWindow();

Q_SIGNALS:
    void openMainWindowRequested();
};

} // namespace sorvel
