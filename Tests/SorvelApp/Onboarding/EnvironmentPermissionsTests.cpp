// The environment's shared permission guidance and onboarding flow: built over the services the
// environment was given, naming the copy the bundle table describes.
#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "OnboardingTestSupport.hpp"
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/ModelActivation.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/Platform/DesktopOpener.hpp"
#include "SorvelApp/Platform/SystemSettingsOpener.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace sorvel::test {
namespace {

// A capture engine whose start waits until released, then fails: the coordinator is "starting"
// for exactly as long as the test wants.
class HeldStartEngine final : public CaptureEngineDriving {
public:
    // Sets the flag under the mutex that start() waits on, then wakes the waiter once the lock is
    // dropped. Nothing sets the flag back, so a start that comes after the release goes straight
    // on to its failure.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    // Blocks the calling thread until release(). The predicate keeps a spurious wake-up from
    // ending the wait early and lets a release that came first count. It then throws in every
    // case, so no session folder is ever handed back. Nothing else ends the wait, so a test that
    // starts this engine has to release it.
    std::filesystem::path start(const CaptureScope&, const std::optional<std::string>&) override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return released_; });
        throw std::runtime_error("no capture in this test");
    }
    // start() never returns normally, so there is no session to stop; the exception makes an
    // unexpected call show up.
    StoppedSession stop(bool) override { throw std::runtime_error("never started"); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
};

// Builds an environment over in-memory settings and keeps its own handles to the services it
// passes in, so a test can see what the environment did with them. The environment is declared
// last and therefore destroyed first, while the counter and the opener are still there.
struct EnvironmentFixture {
    std::shared_ptr<AppSettingsStore> settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    // Raised by a callback that captures this fixture's address, so the fixture must stay where it
    // was constructed.
    int helpShown = 0;
    std::unique_ptr<AppEnvironment> environment;

    explicit EnvironmentFixture(BundleInformationTable table,
                                RecordingCoordinator::EngineFactory makeCaptureEngine = {}) {
        // Launching reports failure and starts nothing, so no real settings program opens during a
        // test; the help callback only counts.
        auto systemSettings =
            std::make_shared<SystemSettingsOpener>(SystemSettingsOpener::Dependencies{
                .startDetached = [](const QString&, const QStringList&) { return false; },
                .showInputMonitoringHelp = [this] { ++helpShown; },
            });
        environment = std::make_unique<AppEnvironment>(AppEnvironment::Dependencies{
            .settings = settings,
            .keychain = std::make_shared<NoKeyStore>(),
            .log = [](const std::string&) {},
            .systemSettings = systemSettings,
            .makeCaptureEngine = std::move(makeCaptureEngine),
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
    // Made from two table entries: "1.2.3" under Version and "42" under Build.
    EXPECT_EQ(identity.versionDescription(), "Version 1.2.3 · build 42");
    // The running executable, resolved: the test program itself.
    EXPECT_EQ(identity.bundleURL.toLocalFile(),
              QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());

    // Reveal and settings go through the services the environment was given.
    fixture.environment->permissionGuidance().revealThisApp();
    // Has to stop the test on failure, because front() on an empty list is undefined.
    ASSERT_EQ(fixture.opener->revealed.size(), 1u);
    EXPECT_EQ(fixture.opener->revealed.front(), identity.bundleURL.toLocalFile());
    fixture.environment->permissionGuidance().openSettings(PermissionKind::inputMonitoring);
    EXPECT_EQ(fixture.helpShown, 1);
    // Compares addresses: the environment must hand out the very opener it was given, not another
    // of the same kind.
    EXPECT_EQ(&fixture.environment->desktopOpener(), fixture.opener.get());
}

TEST(EnvironmentPermissions, WithoutATableTheCopyIsAnUnknownApp) {
    // An empty table has no DisplayName, so the identity takes its fallback name.
    EnvironmentFixture fixture({});
    EXPECT_EQ(fixture.environment->permissionGuidance().appIdentity().displayName, "Unknown app");
}

TEST(EnvironmentPermissions, TheFlowSharesTheGuidanceAndRefusesModelChangesWhileARecordingStarts) {
    // Shared so that the test can still release the engine after the factory has handed it to the
    // coordinator.
    auto engine = std::make_shared<HeldStartEngine>();
    EnvironmentFixture fixture({}, [engine] { return engine; });
    AppEnvironment& environment = *fixture.environment;
    OnboardingFlow& flow = environment.onboardingFlow();
    EXPECT_EQ(&flow.permissionGuidance(), &environment.permissionGuidance());
    // The fresh defaults hold no completion flag, so the wizard is due.
    EXPECT_TRUE(environment.showOnboarding());
    ModelCenterViewModel& center = environment.modelCenter();
    // The dictation model's start-up preparation holds model changes back until it ends.
    ASSERT_TRUE(test::waitFor([&] { return !environment.modelActivation().changesAreBlocked(); },
                              std::chrono::seconds(120)));
    // The idle baseline: without it, the busy answer after the toggle could come from the start-up
    // preparation.
    EXPECT_FALSE(center.pipelineIsBusy());

    RecordingCoordinator& coordinator = environment.recordingCoordinator();
    // Returns while the engine's start is still blocked. The start must therefore run on another
    // thread: release() is called further down on this one, and a start made here would never end.
    coordinator.toggle();
    ASSERT_TRUE(coordinator.isStartingRecording());
    EXPECT_TRUE(center.pipelineIsBusy());
    // Refused before anything is prepared: the model center stays idle.
    awaitTask(flow.startModelDownload(WhisperModel::tiny));
    // Read only after the task has been awaited, since the refusal is reported through this
    // property.
    EXPECT_EQ(flow.modelDownloadError(), QString::fromUtf8(OnboardingFlow::gateClosedBeforeText));
    EXPECT_FALSE(flow.isPreparingModel());
    EXPECT_FALSE(center.isPreparing());

    // Lets the held start go on to its exception, which ends the starting phase without a capture.
    engine->release();
    ASSERT_TRUE(waitFor([&] { return !coordinator.isStartingRecording(); }));
    // Past the start, only a meeting under way still holds model changes back (once the
    // dictation side has settled what the start set off).
    const auto meetingUnderWay = [&] {
        const RecordingState::Case state = coordinator.state().stateCase();
        return state == RecordingState::Case::recording ||
               state == RecordingState::Case::transcribing ||
               state == RecordingState::Case::summarizing;
    };
    // Both sides are read again at each poll, so the check does not depend on which state the
    // failed start leaves behind, only on the two agreeing.
    EXPECT_TRUE(waitFor([&] { return center.pipelineIsBusy() == meetingUnderWay(); },
                        std::chrono::seconds(60)))
        << testing::PrintToString(coordinator.state());
}

TEST(EnvironmentPermissions, ACompletedWizardIsNotShownAgain) {
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    // A temporary store writes the flag and is gone at once. The environment gets a second store
    // over the same defaults, so the flag can reach it only through them.
    AppSettingsStore(defaults).setHasCompletedOnboarding(true);
    AppEnvironment environment({
        .settings = std::make_shared<AppSettingsStore>(defaults),
        .keychain = std::make_shared<NoKeyStore>(),
        .log = [](const std::string&) {},
    });
    EXPECT_FALSE(environment.showOnboarding());
    EXPECT_TRUE(environment.onboardingFlow().isComplete());
}

} // namespace
} // namespace sorvel::test
