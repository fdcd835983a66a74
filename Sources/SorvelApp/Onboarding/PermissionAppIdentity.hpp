#pragma once

#include "SorvelApp/Support/BundleInformationTable.hpp"

#include <QString>
#include <QUrl>

#include <optional>

namespace sorvel {

// Which copy of the application is running, so the guidance can name it, show its version and
// build, print its path and reveal it in the file manager. A plain value; none of the four texts
// is ever empty or blank: each is the supplied value, unchanged, or its fallback.
struct PermissionAppIdentity {
    QString displayName;
    QString bundleIdentifier;
    QString version;
    QString build;
    QUrl bundleURL;

    PermissionAppIdentity(const std::optional<QString>& displayName,
                          const std::optional<QString>& bundleIdentifier,
                          const std::optional<QString>& version,
                          const std::optional<QString>& build, QUrl bundleURL);

    // From an executable's table and its location: the display name is "DisplayName" when that
    // is a text (even a blank one), else "Name"; values that are not texts count as absent.
    static PermissionAppIdentity fromBundle(const BundleInformationTable& table, QUrl bundleURL);
    // From the table and the resolved path of the running executable (/proc/self/exe), read now.
    static PermissionAppIdentity current(const BundleInformationTable& table);

    // "Version <version> · build <build>".
    QString versionDescription() const;

    bool operator==(const PermissionAppIdentity&) const = default;
};

} // namespace sorvel
