// The dictation history store. Its construction already finishes unfinished sweeps, prunes
// expired entries and arms the expiry timer; monitoring adds a retention pass at every
// activation of the application.
#include "SorvelApp/AppEnvironmentServices.hpp"
#include "SorvelApp/Support/StoreFolder.hpp"

#include "SorvelApp/Support/DictationHistoryStore.hpp"

namespace sorvel {

void AppEnvironment::Services::buildDictationHistory() {
    const auto folder =
        StoreFolder::resolve([] { return DictationHistoryStore::defaultHistoryDirectory(); },
                             "Sorvel-dictation-history", log_);
    if (!folder)
        return;
    dictationHistory_ = std::make_shared<DictationHistoryStore>(*folder);
}

void AppEnvironment::Services::startDictationHistoryMonitoring() {
    if (dictationHistory_)
        dictationHistory_->startMonitoring();
}

} // namespace sorvel
