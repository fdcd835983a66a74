// The wizard over the production services: the defaults file, the system keyring (a private
// gnome-keyring), the model center preparing through the model manager from a local hub that
// serves the crafted checkpoint as the tiny model, and the legal-notice store. Driven offscreen
// by object names only.
#include "AppSupport/PrivateKeyring.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "OnboardingTestSupport.hpp"
#include "SorvelApp/Models/LocalModelHub.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Onboarding/OnboardingRootView.hpp"
#include "SorvelApp/Platform/KeychainAPIKeyStore.hpp"
#include "SorvelApp/Support/JsonFileUserDefaults.hpp"

#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace sorvel::test {
namespace {

namespace fs = std::filesystem;

// Builds the services bottom up in SetUp and drives the wizard through its view. Settings and
// legal notices share one defaults object, and the flow and the view borrow several members by
// reference or pointer, so both the order of creation and the order of the members matter.
class OnboardingEndToEndHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT here makes GoogleTest skip the test body, but TearDown still runs.
        const char* root = std::getenv("SORVEL_TEST_ROOT");
        ASSERT_NE(root, nullptr) << "run through the private-desktop wrapper";
        // The hub's address goes into the environment before the model center is built, so that
        // downloads reach this hub.
        hub = std::make_unique<LocalModelHub>(fs::path(root) / "hub");
        ::setenv("HF_ENDPOINT", hub->endpoint().c_str(), 1);
        ::setenv("SORVEL_TEST_MODEL", "tiny", 1);
        hub->publishCraftedCheckpoint("openai/whisper-tiny");
        vault = fs::path(root) / "My Vault";
        fs::create_directories(vault);
        const auto file = JsonFileUserDefaults::standardLocation();
        ASSERT_TRUE(file.has_value());
        defaultsFile = *file;
        defaults = std::make_shared<JsonFileUserDefaults>(defaultsFile);
        settings = std::make_shared<AppSettingsStore>(defaults);
        legal = std::make_unique<LegalNoticeStore>(defaults);
        // The lambdas read the settings member when called, so they follow it if a test replaces
        // the store. Activation ignores the kind of use and always writes the meeting model.
        modelCenter = std::make_unique<ModelCenterViewModel>(ModelCenterViewModel::Dependencies{
            .meetingModel = [this] { return settings->whisperModel(); },
            .dictationModel = [this] { return settings->dictationWhisperModel(); },
            .isPipelineBusy = [] { return false; },
            .activate = [this](WhisperModel model, ModelUse) { settings->setWhisperModel(model); },
        });
        // Has to come after the legal store and the model center, and before the view: makeFlow
        // takes the legal store's raw pointer, and the view keeps to the flow it is given here.
        flow = makeFlow();
        view = std::make_unique<OnboardingRootView>(OnboardingRootView::Dependencies{
            .flow = *flow,
            .desktopOpener = opener,
            .chooseFolder = [this](QWidget*, const QString&) -> std::optional<QString> {
                // Answers at once with the prepared vault, so no folder dialog opens and blocks
                // the test.
                return QString::fromStdString(vault.string());
            },
        });
        view->resize(580, 660);
        view->show();
    }

    // HF_ENDPOINT stays set; the next SetUp overwrites it with its own hub.
    void TearDown() override { ::unsetenv("SORVEL_TEST_MODEL"); }

    // The flow as the application builds it: the key store's own save, the model center's
    // preparation, the legal store and a gate.
    std::unique_ptr<OnboardingFlow> makeFlow() {
        // Uses whatever the settings member holds at the time of the call, so it can be called
        // again after a restart is simulated. The guidance and the legal store are passed as plain
        // pointers and must outlive the flow.
        return std::make_unique<OnboardingFlow>(OnboardingFlow::Dependencies{
            .settings = settings,
            .apiKeyStore = std::make_shared<KeychainAPIKeyStore>(
                KeychainAPIKeyStore::applicationService, [](const std::string&) {}),
            .prepareModel = [this](WhisperModel model,
                                   ModelStateCallback onState) -> QCoro::Task<fs::path> {
                return modelCenter->prepareModel(model, std::move(onState));
            },
            .permissionGuidance = &guidance,
            .legalNoticeStore = legal.get(),
            .canActivateModel = [this] { return gateOpen; },
        });
    }

    template <typename T> T& find(const char* name) {
        return findByName<T>(*view, QString::fromLatin1(name));
    }
    // Sends real mouse events, so a disabled button ignores them just as it would for a user.
    void click(const char* name) { QTest::mouseClick(&find<QPushButton>(name), Qt::LeftButton); }
    // Asks whether the widget would be visible if the view were, which leaves the window's own
    // state out of the answer.
    bool shown(const char* name) { return find<QWidget>(name).isVisibleTo(view.get()); }

    // Starts preparing tiny, then closes the gate (a recording started) while it runs.
    static QCoro::Task<> prepareWhileTheGateCloses(OnboardingEndToEndHeadless* self) {
        // A QCoro task starts running when it is called and returns at its first suspension, so
        // the gate is still open when the preparation begins and closed when it ends. Closing it
        // one line earlier would test a refusal at the start instead. The fixture comes as a
        // parameter, which the coroutine keeps in its own frame.
        auto running = self->flow->startModelDownload(WhisperModel::tiny);
        self->gateOpen = false;
        co_await std::move(running);
    }

    // Takes the shortest way to the model step, skipping the step after the vault. A failed ASSERT
    // leaves only this helper, and the calling test carries on.
    void walkToTheModelStep() {
        click("onboardingNextButton");
        click("chooseVaultButton");
        ASSERT_TRUE(settledVault(*flow));
        click("template.varnistel");
        click("onboardingNextButton");
        ASSERT_TRUE(settledVault(*flow));
        click("onboardingSkipButton");
        ASSERT_EQ(flow->step(), OnboardingFlow::Step::model);
    }

    // Members are destroyed from the bottom up: the view goes before the flow it refers to, the
    // flow before the services it borrows, and the keyring last.
    PrivateKeyring keyring;
    std::unique_ptr<LocalModelHub> hub;
    fs::path vault;
    fs::path defaultsFile;
    std::shared_ptr<JsonFileUserDefaults> defaults;
    std::shared_ptr<AppSettingsStore> settings;
    std::unique_ptr<LegalNoticeStore> legal;
    std::unique_ptr<ModelCenterViewModel> modelCenter;
    PermissionGuidanceModel guidance{inertGuidance(), PermissionAppIdentity::current({})};
    // Read through a lambda at each check, so a test can close the gate while a preparation is
    // running.
    bool gateOpen = true;
    RecordingOpener opener;
    std::unique_ptr<OnboardingFlow> flow;
    std::unique_ptr<OnboardingRootView> view;
};

TEST_F(OnboardingEndToEndHeadless, TheWholeWizardStoresEverythingItPromised) {
    click("onboardingNextButton");
    click("chooseVaultButton");
    ASSERT_TRUE(settledVault(*flow));
    EXPECT_EQ(find<QLineEdit>("vaultPathField").text().toStdString(), vault.string());
    click("template.varnistel");
    // Choosing the template also fills in the output folder, which is stored along with it.
    EXPECT_EQ(find<QLineEdit>("outputFolderField").text(), "library");
    click("onboardingNextButton");
    ASSERT_TRUE(settledVault(*flow));
    click("onboardingSkipButton");
    ASSERT_EQ(flow->step(), OnboardingFlow::Step::model);

    EXPECT_EQ(find<QComboBox>("meetingModelPicker").currentText(), "Tiny · test model");
    EXPECT_FALSE(find<QPushButton>("onboardingNextButton").isEnabled());
    click("prepareModelButton");
    // The click returns while the preparation is still under way, so the progress can be checked
    // before waitFor lets it finish.
    EXPECT_TRUE(shown("modelProgress"));
    EXPECT_EQ(find<QPushButton>("prepareModelButton").text(), "Preparing…");
    ASSERT_TRUE(waitFor([&] { return !flow->isPreparingModel(); }, std::chrono::seconds(120)));
    EXPECT_EQ(flow->modelDownloadError(), std::nullopt);
    EXPECT_EQ(find<QLabel>("modelCaption").text(), "Model ready");
    EXPECT_TRUE(find<QPushButton>("onboardingNextButton").isEnabled());
    click("onboardingNextButton");

    // The spaces around the key are deliberate: the lookup below has to return "sk-test" without
    // them.
    QTest::keyClicks(&find<QLineEdit>("apiKeyField"), QStringLiteral("  sk-test  "));
    click("saveKeyButton");
    EXPECT_TRUE(shown("apiKeySavedConfirmation"));
    EXPECT_EQ(find<QLineEdit>("apiKeyField").text(), "");
    // Asks the keyring through a separate tool, so the check does not rely on the key store that
    // did the saving.
    EXPECT_EQ(secretTool(std::string("lookup service ") + KeychainAPIKeyStore::applicationService +
                         " account default")
                  .output,
              "sk-test");
    click("onboardingNextButton");
    click("openSorvelButton");
    EXPECT_TRUE(flow->isComplete());

    // Reads the file as plain JSON instead of through the settings store, which proves that the
    // values reached the disk under the expected keys.
    QFile file(QString::fromStdString(defaultsFile.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    const auto setting = [&](const char* key) {
        return stored.value(QString::fromLatin1(AppSettingsStore::keyPrefix) + key);
    };
    EXPECT_EQ(setting("vaultPath").toString().toStdString(), vault.string());
    EXPECT_EQ(setting("outputFolder").toString(), "library");
    EXPECT_EQ(setting("template").toString(), "varnistel");
    EXPECT_EQ(setting("whisperModel").toString(), "tiny");
    EXPECT_EQ(setting("hasCompletedOnboarding").toBool(), true);
    EXPECT_EQ(
        stored.value(QString::fromLatin1(LegalNoticeStore::acknowledgedVersionKey)).toString(),
        "2026-09-10.1");

    // A new flow over the stored settings starts complete.
    settings =
        std::make_shared<AppSettingsStore>(std::make_shared<JsonFileUserDefaults>(defaultsFile));
    // makeFlow picks up the store just loaded from the file, as after a restart; the first flow
    // still holds the old one.
    EXPECT_TRUE(makeFlow()->isComplete());
}

TEST_F(OnboardingEndToEndHeadless, AHubFailingMidFileShowsTheFailureAndKeepsNextOff) {
    // Set before the download begins and addressed by repository and file name, so only the
    // weights file breaks off.
    hub->setBehaviour(R"({"openai/whisper-tiny/model.safetensors": {"mode": "fail-midway"}})");
    walkToTheModelStep();
    click("prepareModelButton");
    ASSERT_TRUE(waitFor([&] { return !flow->isPreparingModel(); }, std::chrono::seconds(120)));
    const QString error = find<QLabel>("modelError").text();
    // Only the beginning is compared, because the rest describes the failure itself.
    EXPECT_TRUE(error.startsWith("Downloading model 'tiny' failed: ")) << error.toStdString();
    EXPECT_TRUE(shown("modelError"));
    EXPECT_EQ(find<QPushButton>("prepareModelButton").text(), "Try again");
    EXPECT_FALSE(find<QPushButton>("onboardingNextButton").isEnabled());
    // Looks at the raw defaults to show that nothing was stored at all: a model is written only
    // after a successful preparation.
    EXPECT_FALSE(defaults->value(std::string(AppSettingsStore::keyPrefix) + "whisperModel"));
}

TEST_F(OnboardingEndToEndHeadless, TheGateClosingMidPreparationKeepsTheOldModel) {
    // Stores a model different from the one prepared, so that an unwanted activation would show.
    settings->setWhisperModel(WhisperModel::base);
    walkToTheModelStep();
    // The user picks the test model; the row exists only while chosen, so it is set directly.
    flow->selectModelDraft(WhisperModel::tiny);
    awaitTask(prepareWhileTheGateCloses(this), std::chrono::seconds(120));
    EXPECT_EQ(flow->modelDownloadError(), QString::fromUtf8(OnboardingFlow::gateClosedAfterText));
    // Tiny was being prepared when the gate closed, so it is not activated and base remains the
    // chosen model.
    EXPECT_EQ(settings->whisperModel(), WhisperModel::base);
    EXPECT_NE(find<QLabel>("modelCaption").text(), "Model ready");
    EXPECT_FALSE(find<QPushButton>("onboardingNextButton").isEnabled());
}

TEST_F(OnboardingEndToEndHeadless, ALockedKeyringShowsTheKeyringText) {
    walkToTheModelStep();
    click("prepareModelButton");
    ASSERT_TRUE(waitFor([&] { return flow->modelReady(); }, std::chrono::seconds(120)));
    click("onboardingNextButton");
    // Locked only after the key step is reached, so the failure comes from the save itself.
    keyring.lockLoginCollection();
    QTest::keyClicks(&find<QLineEdit>("apiKeyField"), QStringLiteral("sk-locked"));
    click("saveKeyButton");
    EXPECT_EQ(find<QLabel>("apiKeyError").text(),
              "Could not save the key in the system keyring. Try again, or add it later in "
              "Settings.");
    // After a failed save the typed key stays in the field for another try; a successful save
    // empties it.
    EXPECT_EQ(find<QLineEdit>("apiKeyField").text(), "sk-locked");
    EXPECT_FALSE(shown("apiKeySavedConfirmation"));
}

} // namespace
} // namespace sorvel::test
