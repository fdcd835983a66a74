/*
 * Compares the calling thread with the object's own; a queued announcement carries a copy of the
 * key and is dropped if the notifier is destroyed first.
 */
#include "SorvelApp/Support/AppSettingsChangeNotifier.hpp"

#include "SorvelApp/Support/AppSettingsStore.hpp"

#include <QThread>

namespace sorvel {

void AppSettingsChangeNotifier::announce(AppSettingKey key) {
    if (QThread::currentThread() == thread()) {
        Q_EMIT changed(key);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, key] { Q_EMIT changed(key); }, Qt::QueuedConnection);
}

} // namespace sorvel
