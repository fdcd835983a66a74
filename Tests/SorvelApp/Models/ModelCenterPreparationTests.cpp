#include "SorvelApp/Models/ModelCenterView.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "LocalModelHub.hpp"
#include "SorvelCore/Transcriber/ModelManager.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sorvel::test {
namespace {

// Real preparations through the model manager, downloading from the local hub: the crafted
// tiny-dimension checkpoint is published as the small model's repository.
class ModelCenterPreparationHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        const char* root = std::getenv("SORVEL_TEST_ROOT");
        ASSERT_NE(root, nullptr) << "run through the private-desktop wrapper";
        hub = std::make_unique<LocalModelHub>(std::filesystem::path(root) / "hub");
        ::setenv("HF_ENDPOINT", hub->endpoint().c_str(), 1);
        weightBytes = hub->publishCraftedCheckpoint("openai/whisper-small");
        view.resize(820, 1200);
    }

    // Serves the weights slowly enough to see the percentage rise.
    void serveWeights(const std::string& mode) {
        const auto chunk = std::max<std::uintmax_t>(weightBytes / 40, 1);
        hub->setBehaviour(R"({"openai/whisper-small/model.safetensors": {"mode": ")" + mode +
                          R"(", "chunk": )" + std::to_string(chunk) + R"(, "delay": 0.05}})");
    }

    QString text(const char* name) { return findByName<QLabel>(view, name).text(); }
    QPushButton& button(const char* name) { return findByName<QPushButton>(view, name); }

    // Every distinct status text and percentage shown while the condition does not hold.
    void watchUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
        const auto record = [&] {
            const auto& status = findByName<QLabel>(view, "statusText");
            if (status.isVisibleTo(&view) && (statuses.empty() || statuses.back() != status.text()))
                statuses.push_back(status.text());
            const auto& percent = findByName<QLabel>(view, "downloadPercent");
            if (percent.isVisibleTo(&view))
                percents.push_back(percent.text().section('%', 0, 0).toInt());
        };
        QObject scope; // ends the connections with this call
        QObject::connect(&model, &ModelCenterViewModel::preparationStateChanged, &scope, record);
        QObject::connect(&model, &ModelCenterViewModel::errorMessageChanged, &scope, record);
        record();
        ASSERT_TRUE(waitFor(done, timeout));
    }

    std::unique_ptr<LocalModelHub> hub;
    std::uintmax_t weightBytes = 0;
    WhisperModel meeting = WhisperModel::production;
    std::vector<std::pair<WhisperModel, ModelUse>> activations;
    ModelCenterViewModel model{{
        .meetingModel = [this] { return meeting; },
        .dictationModel = [] { return WhisperModel::turbo; },
        .isPipelineBusy = [] { return false; },
        .activate =
            [this](WhisperModel chosen, ModelUse use) {
                activations.emplace_back(chosen, use);
                if (use == ModelUse::meetings)
                    meeting = chosen;
            },
    }};
    ModelCenterView view{model};
    std::vector<QString> statuses;
    std::vector<int> percents;
};

TEST_F(ModelCenterPreparationHeadless, UseForMeetingsDownloadsPreparesAndActivates) {
    serveWeights("slow");
    view.show();
    EXPECT_EQ(text("installMark_small"), "Download needed");
    QTest::mouseClick(&button("meetingsButton_small"), Qt::LeftButton);
    EXPECT_FALSE(button("meetingsButton_base").isEnabled());
    watchUntil([&] { return !model.isPreparing(); }, std::chrono::seconds(120));

    EXPECT_EQ(statuses, (std::vector<QString>{
                            "Checking installed model files…",
                            "Downloading speech model…",
                            "Preparing model and tokenizer… This can take a few minutes the "
                            "first time.",
                            "Model prepared and ready to use.",
                        }));
    ASSERT_GE(percents.size(), 3u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_LT(percents.front(), percents.back());
    EXPECT_EQ(activations, (std::vector<std::pair<WhisperModel, ModelUse>>{
                               {WhisperModel::small, ModelUse::meetings}}));
    EXPECT_EQ(text("installMark_small"), "Installed");
    EXPECT_EQ(button("meetingsButton_small").text(), "Prepare for meetings");
    EXPECT_TRUE(button("meetingsButton_small").isEnabled());
    EXPECT_TRUE(button("dictationButton_base").isEnabled());
    EXPECT_FALSE(findByName<QWidget>(view, "cancelPreparationButton").isVisibleTo(&view));
}

TEST_F(ModelCenterPreparationHeadless, CancelDuringTheDownloadWaitsForItThenCancels) {
    serveWeights("slow");
    view.show();
    QTest::mouseClick(&button("meetingsButton_small"), Qt::LeftButton);
    ASSERT_TRUE(
        waitFor([&] { return findByName<QLabel>(view, "downloadPercent").isVisibleTo(&view); },
                std::chrono::seconds(60)));
    QTest::mouseClick(&button("cancelPreparationButton"), Qt::LeftButton);
    EXPECT_EQ(text("statusText"), "Finishing the current preparation safely…");
    EXPECT_FALSE(button("cancelPreparationButton").isEnabled());
    watchUntil([&] { return !model.isPreparing(); }, std::chrono::seconds(120));
    EXPECT_EQ(text("statusText"), "Preparation cancelled. Your active model has not changed.");
    EXPECT_TRUE(activations.empty());
    EXPECT_EQ(meeting, WhisperModel::production);
    // The download could not be interrupted; its files stay.
    EXPECT_TRUE(ModelManager::isReady(WhisperModel::small));
}

TEST_F(ModelCenterPreparationHeadless, FailureMidFileShowsTheMessageAndActivatesNothing) {
    hub->setBehaviour(R"({"openai/whisper-small/model.safetensors": {"mode": "fail-midway"}})");
    view.show();
    QTest::mouseClick(&button("meetingsButton_small"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !model.isPreparing(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(model.errorMessage().has_value());
    EXPECT_TRUE(model.errorMessage()->startsWith("Downloading model 'small' failed: "))
        << model.errorMessage()->toStdString();
    EXPECT_EQ(text("statusText"), *model.errorMessage());
    EXPECT_EQ(findByName<QLabel>(view, "statusIcon").accessibleName(), "Warning");
    EXPECT_TRUE(findByName<QLabel>(view, "retryHint").isVisibleTo(&view));
    EXPECT_TRUE(activations.empty());
    EXPECT_EQ(text("installMark_small"), "Download needed");
}

} // namespace
} // namespace sorvel::test
