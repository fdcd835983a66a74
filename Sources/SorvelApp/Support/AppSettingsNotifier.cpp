#include "SorvelApp/Support/AppSettingsNotifier.hpp"

namespace sorvel {

AppSettingsNotifier& AppSettingsNotifier::shared() {
    // Never destroyed: observers may disconnect from it during static destruction.
    static AppSettingsNotifier* const notifier = new AppSettingsNotifier();
    return *notifier;
}

} // namespace sorvel
