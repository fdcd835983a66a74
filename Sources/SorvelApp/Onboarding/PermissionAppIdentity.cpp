/*
 * Turns optional facts about the running executable into an identity with no blank text. The usual
 * path is current(), which resolves the executable's location and hands it to fromBundle(); that
 * reads the table entries and calls the constructor, where the fallbacks are applied.
 */
#include "SorvelApp/Onboarding/PermissionAppIdentity.hpp"

#include <QCoreApplication>
#include <QFileInfo>

namespace sorvel {
namespace {

// The blank test works on a trimmed copy, but the supplied text is returned untrimmed: " App "
// keeps its spaces, while "  " gives the fallback.
QString value(const std::optional<QString>& supplied, const QString& fallback) {
    if (!supplied || supplied->trimmed().isEmpty())
        return fallback;
    return *supplied;
}

// A missing key and an entry of another type both give no value, so callers need not tell them
// apart.
std::optional<QString> textEntry(const BundleInformationTable& table, const char* key) {
    const auto found = table.find(key);
    if (found == table.end())
        return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&found->second))
        return QString::fromStdString(*text);
    return std::nullopt;
}

} // namespace

// Parameters and members share names. In each initializer the name before the parenthesis is the
// member and the one inside it is the parameter, so value() reads the supplied text.
PermissionAppIdentity::PermissionAppIdentity(const std::optional<QString>& displayName,
                                             const std::optional<QString>& bundleIdentifier,
                                             const std::optional<QString>& version,
                                             const std::optional<QString>& build, QUrl bundleURL)
    : displayName(value(displayName, QStringLiteral("Unknown app"))),
      bundleIdentifier(value(bundleIdentifier, QStringLiteral("Unknown"))),
      version(value(version, QStringLiteral("Unknown"))),
      build(value(build, QStringLiteral("Unknown"))), bundleURL(std::move(bundleURL)) {}

PermissionAppIdentity PermissionAppIdentity::fromBundle(const BundleInformationTable& table,
                                                        QUrl bundleURL) {
    // A display name that is present as text wins even when blank; it then falls back to
    // "Unknown app" rather than to the plain name.
    std::optional<QString> name = textEntry(table, BundleInformationKeys::displayName);
    if (!name)
        name = textEntry(table, BundleInformationKeys::name);
    return PermissionAppIdentity(name, textEntry(table, BundleInformationKeys::applicationId),
                                 textEntry(table, BundleInformationKeys::version),
                                 textEntry(table, BundleInformationKeys::build),
                                 std::move(bundleURL));
}

PermissionAppIdentity PermissionAppIdentity::current(const BundleInformationTable& table) {
    // The link resolved, so the guidance names the file that really runs, not a symlink to it.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // A file URL is built rather than a plain path, so special characters are encoded and
    // toLocalFile() gives the path back.
    return fromBundle(table, QUrl::fromLocalFile(executable));
}

QString PermissionAppIdentity::versionDescription() const {
    return QStringLiteral("Version ") + version + QStringLiteral(" · build ") + build;
}

} // namespace sorvel
