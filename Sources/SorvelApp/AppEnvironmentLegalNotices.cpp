// The legal-notice store, on the same user defaults as the settings.
#include "SorvelApp/AppEnvironmentServices.hpp"

#include "SorvelApp/Support/LegalNoticeStore.hpp"

namespace sorvel {

void AppEnvironment::Services::buildLegalNoticeStore() {
    // Shares the settings store's ownership, so the defaults live as long as either needs them.
    std::shared_ptr<UserDefaults> defaults(settings_, &settings_->defaults());
    legalNoticeStore_ = std::make_unique<LegalNoticeStore>(std::move(defaults));
}

} // namespace sorvel
