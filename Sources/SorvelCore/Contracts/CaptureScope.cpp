/*
 * Computes a changed app selection as a new scope, leaving this one as is.
 */
#include "SorvelCore/Contracts/CaptureScope.hpp"

namespace sorvel {

std::set<std::string> CaptureScope::includedAppBundleIDs() const {
    return {apps_.begin(), apps_.end()};
}

CaptureScope CaptureScope::togglingApp(const std::string& bundleID) const {
    auto included = includedAppBundleIDs();
    // erase returns 0 if absent, so only then insert.
    if (!included.erase(bundleID))
        included.insert(bundleID);
    // Deselecting the last app widens capture to everything.
    if (included.empty())
        return allSystemAudio();
    return includingApps({included.begin(), included.end()});
}

} // namespace sorvel
