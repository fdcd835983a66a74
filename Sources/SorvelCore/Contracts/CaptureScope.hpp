#pragma once

#include <set>
#include <string>
#include <vector>

namespace sorvel {

// Whose audio the system-audio track records: everything, or only the listed applications.
class CaptureScope {
public:
    enum class Kind { includingApps, allSystemAudio };

    static CaptureScope allSystemAudio() { return CaptureScope(Kind::allSystemAudio, {}); }
    static CaptureScope includingApps(std::vector<std::string> bundleIDs) {
        return CaptureScope(Kind::includingApps, std::move(bundleIDs));
    }
    static CaptureScope defaultScope() { return allSystemAudio(); }

    Kind kind() const { return kind_; }
    // The ordered list of an includingApps scope; empty for allSystemAudio.
    const std::vector<std::string>& apps() const { return apps_; }

    std::set<std::string> includedAppBundleIDs() const;
    // Adds or removes one identifier; an empty result is allSystemAudio, otherwise the list
    // is sorted and free of duplicates.
    CaptureScope togglingApp(const std::string& bundleID) const;

    friend bool operator==(const CaptureScope&, const CaptureScope&) = default;

private:
    CaptureScope(Kind kind, std::vector<std::string> apps) : kind_(kind), apps_(std::move(apps)) {}

    Kind kind_;
    std::vector<std::string> apps_;
};

} // namespace sorvel
