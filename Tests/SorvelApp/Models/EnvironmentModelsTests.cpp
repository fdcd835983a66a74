// The application's own model center and dictation history, through the real shell: the main
// window's Models and Dictation sections host them, and the first-run wizard prepares its model
// through the same center, downloading from the local model hub.
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/MainWindow/DictationPaneView.hpp"
#include "SorvelApp/MainWindow/MainWindowHost.hpp"
#include "SorvelApp/MainWindow/MainWindowView.hpp"
#include "SorvelApp/MainWindow/MainWindowViewModel.hpp"
#include "SorvelApp/ModelActivation.hpp"
#include "SorvelApp/Models/ModelCenterError.hpp"
#include "SorvelApp/Models/ModelCenterView.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/SorvelApp.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/Theme.hpp"
#include "SorvelApp/WindowRouter.hpp"
#include "SorvelCore/Transcriber/ModelManager.hpp"

#include "AppSupport/NoKeyStore.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "LocalModelHub.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace sorvel::test {
namespace {

namespace fs = std::filesystem;

class EnvironmentModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* root = std::getenv("SORVEL_TEST_ROOT");
        ASSERT_NE(root, nullptr) << "run through the private-desktop wrapper";
        hub = std::make_unique<LocalModelHub>(fs::path(root) / "hub");
        ::setenv("HF_ENDPOINT", hub->endpoint().c_str(), 1);
        weightBytes = hub->publishCraftedCheckpoint("openai/whisper-small");
        hub->publishCraftedCheckpoint("openai/whisper-tiny");
        settings->setWhisperModel(WhisperModel::production);
        app = std::make_unique<SorvelApp>(SorvelApp::Dependencies{
            .bundle = {.identifier = "com.sorvel.app", .version = "0.3.0"},
            .settings = settings,
            .keychain = std::make_shared<NoKeyStore>(),
            .isTrayAvailable = [] { return false; },
            .log = [](const std::string&) {},
        });
        // The dictation model's start-up preparation holds model changes back until it ends.
        ASSERT_TRUE(waitFor([&] { return !environment().modelActivation().changesAreBlocked(); },
                            std::chrono::seconds(120)));
    }

    // The small model's weights stop after their first part, for as long as a case needs its
    // preparation running (a minute; the case cancels it long before).
    void holdSmallMidway() {
        const auto chunk = std::max<std::uintmax_t>(weightBytes / 40, 1);
        hub->setBehaviour(R"({"openai/whisper-small/model.safetensors": {"mode": "stall", )"
                          R"("chunk": )" +
                          std::to_string(chunk) + R"(}})");
    }

    AppEnvironment& environment() { return app->environment(); }

    MainWindowView& openMainWindow() {
        EXPECT_TRUE(app->windows().open(QString::fromLatin1(WindowRouter::mainId)));
        auto* main = qobject_cast<MainWindowView*>(
            app->windows().window(QString::fromLatin1(WindowRouter::mainId)));
        EXPECT_NE(main, nullptr);
        return *main;
    }

    // Saves the grab and gives it.
    QImage shoot(MainWindowView& window, const QString& name) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QImage image = window.grab().toImage();
        EXPECT_EQ(image.size(), QSize(960, 640) * window.devicePixelRatioF());
        const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + "/" + name + ".png"));
        return image;
    }

    // The window's ground shows through the hosted pane at the point (window coordinates).
    static void expectGroundAt(MainWindowView& window, const QImage& image, QPoint point) {
        const QPoint spot = point * window.devicePixelRatioF();
        EXPECT_EQ(image.pixelColor(spot), Theme::ground().resolved(window.palette()));
    }

    std::unique_ptr<LocalModelHub> hub;
    std::uintmax_t weightBytes = 0;
    std::shared_ptr<AppSettingsStore> settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    std::unique_ptr<SorvelApp> app;
};

TEST_F(EnvironmentModelsTest, TheModelsSectionPreparesAndActivatesThroughTheEnvironment) {
    MainWindowView& window = openMainWindow();
    window.model().refresh();
    EXPECT_FALSE(window.model().modelChipReady());
    window.selectSection(MainWindowView::Section::models);
    auto* pane = qobject_cast<ModelCenterView*>(window.currentPane());
    ASSERT_NE(pane, nullptr) << "the Models section has no model center";
    ModelCenterViewModel& center = environment().modelCenter();
    // Idle: nothing refuses a change, so the choices are open.
    EXPECT_FALSE(center.pipelineIsBusy());
    EXPECT_FALSE(findByName<QWidget>(*pane, "busyNotice").isVisibleTo(pane));
    EXPECT_EQ(findByName<QLabel>(*pane, "installMark_small").text(), "Download needed");
    // Beside the centred column.
    expectGroundAt(window, shoot(window, "EnvironmentMainWindow-models"), {930, 400});

    QSignalSpy bumps(&app->mainWindowHost().refreshSignal(),
                     &MainWindowRefreshSignal::revisionChanged);
    auto& meetings = findByName<QPushButton>(*pane, "meetingsButton_small");
    ASSERT_TRUE(meetings.isEnabled());
    QTest::mouseClick(&meetings, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !center.isPreparing(); }, std::chrono::seconds(120)));
    EXPECT_EQ(center.errorMessage(), std::nullopt);
    // Activation wrote the setting and went through the environment's follow-up, which
    // refreshes the center and tells the main window.
    EXPECT_EQ(settings->whisperModel(), WhisperModel::small);
    EXPECT_GE(bumps.count(), 1);
    EXPECT_EQ(findByName<QLabel>(*pane, "installMark_small").text(), "Installed");
    EXPECT_EQ(findByName<QPushButton>(*pane, "meetingsButton_small").text(),
              "Prepare for meetings");
    // Home's model chip follows the same installed check.
    window.model().refresh();
    EXPECT_TRUE(window.model().modelChipReady());
}

TEST_F(EnvironmentModelsTest, AWizardPreparationIsRefusedWhileTheModelsSectionPrepares) {
    holdSmallMidway();
    ModelCenterViewModel& center = environment().modelCenter();
    MainWindowView& window = openMainWindow();
    window.selectSection(MainWindowView::Section::models);
    auto* pane = qobject_cast<ModelCenterView*>(window.currentPane());
    ASSERT_NE(pane, nullptr);
    QTest::mouseClick(&findByName<QPushButton>(*pane, "meetingsButton_small"), Qt::LeftButton);
    ASSERT_TRUE(center.isPreparing());
    ASSERT_TRUE(
        waitFor([&] { return findByName<QWidget>(*pane, "downloadProgress").isVisibleTo(pane); },
                std::chrono::seconds(60)));
    shoot(window, "EnvironmentMainWindow-models-downloading");

    // The wizard reaches the same center: its preparation is refused, the running one goes on.
    OnboardingFlow& flow = environment().onboardingFlow();
    auto refused = flow.startModelDownload(WhisperModel::tiny);
    ASSERT_TRUE(waitFor([&] { return !flow.isPreparingModel(); }));
    EXPECT_EQ(flow.modelDownloadError(),
              ModelCenterViewModel::message(std::make_exception_ptr(
                  ModelCenterError(ModelCenterError::Case::alreadyPreparing))));
    EXPECT_EQ(flow.readyModel(), std::nullopt);
    EXPECT_TRUE(center.isPreparing());
    EXPECT_EQ(center.preparingModel(), WhisperModel::small);

    center.cancelPreparation();
    ASSERT_TRUE(waitFor([&] { return !center.isPreparing(); }, std::chrono::seconds(120)));
    EXPECT_EQ(settings->whisperModel(), WhisperModel::production);
}

TEST_F(EnvironmentModelsTest, QuitStopsAPreparationsTransferAndLeavesNoWorkBehind) {
    // So slow (20 s) that only a stopped transfer ends within the limits below.
    const auto chunk = std::max<std::uintmax_t>(weightBytes / 40, 1);
    hub->setBehaviour(R"({"openai/whisper-small/model.safetensors": {"mode": "slow", )"
                      R"("chunk": )" +
                      std::to_string(chunk) + R"(, "delay": 0.5}})");
    ModelCenterViewModel& center = environment().modelCenter();
    auto preparing = center.prepareAndActivate(WhisperModel::small, ModelUse::meetings);
    ASSERT_TRUE(waitFor(
        [&] {
            return center.preparationState() &&
                   center.preparationState()->kind == ModelPreparationState::Kind::downloading;
        },
        std::chrono::seconds(60)));
    // The state turns to downloading before the weights are asked for; a quit before that
    // would close no transfer.
    ASSERT_TRUE(waitFor(
        [&] {
            const auto requests = hub->requests();
            return std::find(requests.begin(), requests.end(),
                             "GET /openai/whisper-small/resolve/main/model.safetensors") !=
                   requests.end();
        },
        std::chrono::seconds(60)));

    const auto quitAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(app->requestQuit());
    ASSERT_TRUE(waitFor([&] { return !center.isPreparing(); }, std::chrono::seconds(10)));
    // What the process waits for on its way out: no worker is left running.
    app.reset();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(10'000));
    // Well below the 20 s the whole transfer takes, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - quitAt, std::chrono::seconds(10));
    ASSERT_TRUE(waitFor([&] { return !hub->transfers().empty(); }));
    EXPECT_EQ(hub->transfers(),
              std::vector<std::string>{
                  "/openai/whisper-small/resolve/main/model.safetensors closed by the client"});
    // The next start finds no model where the transfer was stopped.
    EXPECT_FALSE(ModelManager::isReady(WhisperModel::small));
    EXPECT_EQ(settings->whisperModel(), WhisperModel::production);
}

TEST_F(EnvironmentModelsTest, TheWizardPreparesItsModelThroughTheModelCenter) {
    OnboardingFlow& flow = environment().onboardingFlow();
    ModelCenterViewModel& center = environment().modelCenter();
    QSignalSpy centerStates(&center, &ModelCenterViewModel::preparationStateChanged);
    flow.selectModelDraft(WhisperModel::tiny);
    auto running = flow.startModelDownload(WhisperModel::tiny);
    ASSERT_TRUE(waitFor([&] { return !flow.isPreparingModel(); }, std::chrono::seconds(120)));
    EXPECT_EQ(flow.modelDownloadError(), std::nullopt);
    EXPECT_EQ(flow.readyModel(), WhisperModel::tiny);
    EXPECT_EQ(settings->whisperModel(), WhisperModel::tiny);
    // The preparation ran in the environment's center, not beside it.
    EXPECT_EQ(center.lastPreparedModel(), WhisperModel::tiny);
    EXPECT_GT(centerStates.count(), 0);
}

TEST_F(EnvironmentModelsTest, TheDictationSectionShowsTheEnvironmentsHistory) {
    const std::shared_ptr<DictationHistoryStore>& store = environment().dictationHistory();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->historyDirectory(),
              fs::path(std::getenv("XDG_DATA_HOME")) / "Sorvel" / "dictation" / "history");
    settings->setDictationEnabled(true);

    MainWindowView& window = openMainWindow();
    window.selectSection(MainWindowView::Section::dictation);
    auto* pane = qobject_cast<DictationPaneView*>(window.currentPane());
    ASSERT_NE(pane, nullptr) << "the Dictation section has no history";
    EXPECT_TRUE(findByName<QWidget>(*pane, "emptyState").isVisibleTo(pane));
    // Qt runs offscreen here, so no shortcut can be grabbed and none is advertised.
    EXPECT_EQ(findByName<QLabel>(*pane, "triggerBadge").text(), "");
    // Below the content.
    expectGroundAt(window, shoot(window, "EnvironmentMainWindow-dictation-empty"), {700, 600});

    store->record("Pick up the slides for Thursday's review.", DictationOutcome::pasted);
    store->record("Remind Dana about the budget sheet before noon, and ask whether the travel "
                  "plan still stands.",
                  DictationOutcome::clipboardNoEditableFocus);
    ASSERT_TRUE(waitFor([&] { return pane->model().entries().size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return findByName<QWidget>(*pane, "entryList").isVisibleTo(pane); }));
    shoot(window, "EnvironmentMainWindow-dictation");

    // The files are where the store says, and a write to the store alone reaches the pane.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(store->historyDirectory()), fs::directory_iterator()),
        2);
    settings->setDictationTriggerMode(DictationTriggerMode::fnKey);
    ASSERT_TRUE(
        waitFor([&] { return findByName<QLabel>(*pane, "triggerBadge").text() == "Hold Fn"; }));
}

} // namespace
} // namespace sorvel::test
