// The permission guidance shared by onboarding and Settings: one model over the live probes,
// built early because the wizard and the settings window both take this instance.
#include "SorvelApp/AppEnvironmentServices.hpp"

#include "SorvelApp/Onboarding/PermissionAppIdentity.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/Onboarding/PermissionLiveOperations.hpp"
#include "SorvelApp/Platform/SystemDesktopOpener.hpp"

namespace sorvel {

void AppEnvironment::Services::buildPermissionGuidance(Dependencies& dependencies) {
    desktopOpener_ = dependencies.desktopOpener ? std::move(dependencies.desktopOpener)
                                                : std::make_shared<SystemDesktopOpener>();
    bundleInformation_ = std::move(dependencies.bundleInformation);
    permissionOperations_ =
        std::make_unique<PermissionLiveOperations>(PermissionLiveOperations::Dependencies{
            .settingsOpener = *systemSettings_,
            .desktopOpener = *desktopOpener_,
            .notificationCenter = *notificationCenter_,
        });
    // The identity is read once, now: the running copy does not change under the process.
    permissionGuidance_ = std::make_unique<PermissionGuidanceModel>(
        permissionOperations_->operations(), PermissionAppIdentity::current(bundleInformation_));
}

} // namespace sorvel
