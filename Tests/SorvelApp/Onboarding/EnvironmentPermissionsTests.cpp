// The environment's shared permission guidance and onboarding flow: built over the services the
// environment was given, naming the copy the bundle table describes.
#include "AppSupport/QtWaiting.hpp"
#include "OnboardingTestSupport.hpp"
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/Platform/DesktopOpener.hpp"
#include "SorvelApp/Platform/SystemSettingsOpener.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace sorvel::test {
namespace {

class UnusedKeyStore final : public APIKeyStoring {
public:
    std::optional<std::string> load(const std::string&) const override { return std::nullopt; }
    void save(const std::string&, const std::string&) const override {}
    void remove(const std::string&) const override {}
};

struct EnvironmentFixture {
    std::shared_ptr<AppSettingsStore> settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    int helpShown = 0;
    std::unique_ptr<AppEnvironment> environment;

    explicit EnvironmentFixture(BundleInformationTable table) {
        auto systemSettings =
            std::make_shared<SystemSettingsOpener>(SystemSettingsOpener::Dependencies{
                .startDetached = [](const QString&, const QStringList&) { return false; },
                .showInputMonitoringHelp = [this] { ++helpShown; },
            });
        environment = std::make_unique<AppEnvironment>(AppEnvironment::Dependencies{
            .settings = settings,
            .keychain = std::make_shared<UnusedKeyStore>(),
            .log = [](const std::string&) {},
            .systemSettings = systemSettings,
            .bundleInformation = std::move(table),
            .desktopOpener = opener,
        });
    }
};

TEST(EnvironmentPermissions, TheGuidanceNamesTheCopyFromTheBundleTable) {
    EnvironmentFixture fixture({{"DisplayName", std::string("Sorvel")},
                                {"ApplicationId", std::string("com.sorvel.app")},
                                {"Version", std::string("1.2.3")},
                                {"Build", std::string("42")}});
    const PermissionAppIdentity& identity = fixture.environment->permissionGuidance().appIdentity();
    EXPECT_EQ(identity.displayName, "Sorvel");
    EXPECT_EQ(identity.bundleIdentifier, "com.sorvel.app");
    EXPECT_EQ(identity.versionDescription(), "Version 1.2.3 · build 42");
    // The running executable, resolved: the test program itself.
    EXPECT_EQ(identity.bundleURL.toLocalFile(),
              QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());

    // Reveal and settings go through the services the environment was given.
    fixture.environment->permissionGuidance().revealThisApp();
    ASSERT_EQ(fixture.opener->revealed.size(), 1u);
    EXPECT_EQ(fixture.opener->revealed.front(), identity.bundleURL.toLocalFile());
    fixture.environment->permissionGuidance().openSettings(PermissionKind::inputMonitoring);
    EXPECT_EQ(fixture.helpShown, 1);
    EXPECT_EQ(&fixture.environment->desktopOpener(), fixture.opener.get());
}

TEST(EnvironmentPermissions, WithoutATableTheCopyIsAnUnknownApp) {
    EnvironmentFixture fixture({});
    EXPECT_EQ(fixture.environment->permissionGuidance().appIdentity().displayName, "Unknown app");
}

TEST(EnvironmentPermissions, TheFlowSharesTheGuidanceAndRefusesModelChangesForNow) {
    EnvironmentFixture fixture({});
    OnboardingFlow& flow = fixture.environment->onboardingFlow();
    EXPECT_EQ(&flow.permissionGuidance(), &fixture.environment->permissionGuidance());
    EXPECT_TRUE(fixture.environment->showOnboarding());
    awaitTask(flow.startModelDownload(WhisperModel::tiny));
    EXPECT_EQ(flow.modelDownloadError(), QString::fromUtf8(OnboardingFlow::gateClosedBeforeText));
    EXPECT_FALSE(flow.isPreparingModel());
}

TEST(EnvironmentPermissions, ACompletedWizardIsNotShownAgain) {
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    AppSettingsStore(defaults).setHasCompletedOnboarding(true);
    AppEnvironment environment({
        .settings = std::make_shared<AppSettingsStore>(defaults),
        .keychain = std::make_shared<UnusedKeyStore>(),
        .log = [](const std::string&) {},
    });
    EXPECT_FALSE(environment.showOnboarding());
    EXPECT_TRUE(environment.onboardingFlow().isComplete());
}

} // namespace
} // namespace sorvel::test
