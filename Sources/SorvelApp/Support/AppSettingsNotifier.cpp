#include "SorvelApp/Support/AppSettingsNotifier.hpp"

#include <QCoreApplication>

namespace sorvel {

AppSettingsNotifier& AppSettingsNotifier::shared() {
    // Never destroyed: observers may disconnect from it during static destruction.
    static AppSettingsNotifier* const notifier = [] {
        auto* created = new AppSettingsNotifier();
        // First use may be on a worker; the notifier belongs with the application's thread.
        if (const auto* application = QCoreApplication::instance())
            created->moveToThread(application->thread());
        return created;
    }();
    return *notifier;
}

} // namespace sorvel
