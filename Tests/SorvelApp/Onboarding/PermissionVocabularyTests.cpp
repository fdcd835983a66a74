#include "SorvelApp/Onboarding/PermissionAppIdentity.hpp"
#include "SorvelApp/Onboarding/PermissionAuthorization.hpp"
#include "SorvelApp/Onboarding/PermissionKind.hpp"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace sorvel::test {
namespace {

using Case = PermissionAuthorization::Case;

TEST(PermissionVocabularyTest, kindsRoundTripTheirExactRawValues) {
    const std::vector<QString> raw{"microphone", "systemAudio", "accessibility", "inputMonitoring",
                                   "notifications"};
    ASSERT_EQ(PermissionKinds::allCases.size(), raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(PermissionKinds::rawValue(PermissionKinds::allCases[i]), raw[i]);
        EXPECT_EQ(PermissionKinds::fromRawValue(raw[i]), PermissionKinds::allCases[i]);
    }
    EXPECT_EQ(PermissionKinds::fromRawValue("Microphone"), std::nullopt);
    EXPECT_EQ(PermissionKinds::fromRawValue("screen"), std::nullopt);
    EXPECT_EQ(PermissionKinds::title(PermissionKind::systemAudio), "System Audio Recording");
    EXPECT_EQ(PermissionKinds::settingsPlace(PermissionKind::inputMonitoring),
              SystemSettingsPlace::inputMonitoring);
}

TEST(PermissionVocabularyTest, labelsAndEquality) {
    const std::vector<std::pair<PermissionAuthorization, QString>> labels{
        {PermissionAuthorization::unavailable("any"), "Could not check access"},
        {Case::unchecked, "Not checked"},
        {Case::notDetermined, "Not requested yet"},
        {Case::needsAccess, "Access needed"},
        {Case::authorized, "Allowed"},
        {Case::denied, "Not allowed"},
        {Case::restricted, "Managed by the system or your administrator"},
    };
    for (const auto& [value, label] : labels)
        EXPECT_EQ(value.label(), label);
    EXPECT_EQ(PermissionAuthorization::unavailable("a"), PermissionAuthorization::unavailable("a"));
    EXPECT_NE(PermissionAuthorization::unavailable("a"), PermissionAuthorization::unavailable("b"));
    EXPECT_NE(PermissionAuthorization(Case::denied), PermissionAuthorization(Case::restricted));
}

TEST(PermissionVocabularyTest, identityReadsTheBundleTable) {
    const QUrl url = QUrl::fromLocalFile("/opt/sorvel/bin/sorvel");
    struct Row {
        const char* name;
        BundleInformationTable table;
        QString displayName, identifier, version, build;
    };
    const std::vector<Row> rows{
        {"complete",
         {{"DisplayName", std::string("Sorvel")},
          {"ApplicationId", std::string("com.sorvel.app")},
          {"Version", std::string("1.4")},
          {"Build", std::string("212")}},
         "Sorvel",
         "com.sorvel.app",
         "1.4",
         "212"},
        {"empty", {}, "Unknown app", "Unknown", "Unknown", "Unknown"},
        {"plain name used",
         {{"Name", std::string("Plain")}},
         "Plain",
         "Unknown",
         "Unknown",
         "Unknown"},
        {"blank display name does not fall through",
         {{"DisplayName", std::string("   ")}, {"Name", std::string("Plain")}},
         "Unknown app",
         "Unknown",
         "Unknown",
         "Unknown"},
        {"untrimmed, numbers absent, line breaks blank",
         {{"Version", std::string(" 2.0 ")},
          {"Build", std::int64_t{212}},
          {"ApplicationId", std::string("\n\n")}},
         "Unknown app",
         "Unknown",
         " 2.0 ",
         "Unknown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto identity = PermissionAppIdentity::fromBundle(row.table, url);
        EXPECT_EQ(identity.displayName, row.displayName);
        EXPECT_EQ(identity.bundleIdentifier, row.identifier);
        EXPECT_EQ(identity.version, row.version);
        EXPECT_EQ(identity.build, row.build);
        EXPECT_EQ(identity.bundleURL, url);
    }
    const auto spaced = PermissionAppIdentity::fromBundle({{"Version", std::string(" 1 ")}}, url);
    EXPECT_EQ(spaced.versionDescription(), "Version  1  · build Unknown");

    const auto a = PermissionAppIdentity::fromBundle({}, url);
    const auto b = PermissionAppIdentity::fromBundle({}, QUrl::fromLocalFile("/elsewhere"));
    EXPECT_NE(a, b);
    EXPECT_EQ(a, PermissionAppIdentity::fromBundle({}, url));
}

TEST(PermissionVocabularyTest, currentIdentityIsTheResolvedRunningExecutable) {
    const auto identity = PermissionAppIdentity::current({});
    const QString expected = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(identity.bundleURL, QUrl::fromLocalFile(expected));
    EXPECT_FALSE(QFileInfo(identity.bundleURL.toLocalFile()).isSymLink());
}

} // namespace
} // namespace sorvel::test
