#pragma once

#include <QObject>

namespace sorvel {

enum class AppSettingKey;

// Announces the changes of one settings store. Followers connect to changed() and act on the
// keys they follow, re-reading the value from the store. Lives on the thread it was made on;
// announce() from any other thread is delivered there, queued.
class AppSettingsChangeNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Emits changed(key) on this object's thread: directly when called there, else queued.
    void announce(AppSettingKey key);

Q_SIGNALS:
    void changed(sorvel::AppSettingKey key);
};

} // namespace sorvel
