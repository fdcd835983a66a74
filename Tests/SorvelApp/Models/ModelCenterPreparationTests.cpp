/*
 * Clicks through the model center's pane and checks what it shows against real downloads from the
 * local hub. SetUp starts the hub and points HF_ENDPOINT at it; a case then chooses how the
 * weights are served, clicks the small model's meetings button and waits until the model stops
 * preparing. Results come from the labels, the recorded activations, the model manager's check and
 * the hub's transfer log. The serving behaviour has to be set before the click, since the click
 * starts the download.
 */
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
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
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

    // Serves the weights in 40 pieces, slowly enough to see the percentage rise.
    void serveWeights(const std::string& mode, double delay = 0.05) {
        // Integer division with a floor of one byte: 4,100 bytes give pieces of 102, which leaves
        // a short 41st piece, and a file under 40 bytes still gets a size above zero.
        const auto chunk = std::max<std::uintmax_t>(weightBytes / 40, 1);
        hub->setBehaviour(R"({"openai/whisper-small/model.safetensors": {"mode": ")" + mode +
                          R"(", "chunk": )" + std::to_string(chunk) + R"(, "delay": )" +
                          std::to_string(delay) + "}}");
    }

    QString text(const char* name) { return findByName<QLabel>(view, name).text(); }
    QPushButton& button(const char* name) { return findByName<QPushButton>(view, name); }

    // Every distinct status text and percentage shown while the condition does not hold.
    void watchUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
        // Runs once at the start and on state or error changes. A status equal to the last one
        // kept is dropped, while percentages are kept with repeats; section() takes the part
        // before the sign, so "42%" gives 42.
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
        // Catches what is already on screen, whose signal went out before these connections were
        // made.
        record();
        // A timeout here ends just this helper, as ASSERT does in a subroutine; the calling test
        // goes on to its own checks.
        ASSERT_TRUE(waitFor(done, timeout));
    }

    // Declared first, so it is destroyed last: the server stays up while the view and the model
    // are torn down.
    std::unique_ptr<LocalModelHub> hub;
    std::uintmax_t weightBytes = 0;
    // Written by the test and read in the prepare callback on the worker, hence atomic.
    std::atomic<bool> holdWhilePreparing{false};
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
        // The model manager's own preparation; when asked, it is held in the preparing stage
        // until a stop reaches it, so a cancel surely lands there.
        .prepare =
            [this](WhisperModel chosen, const ModelStateCallback& onState, std::stop_token stop) {
                const ModelStateCallback holding = [&](const ModelPreparationState& state) {
                    // Forwarded before the wait, so the test can see the preparing state; the
                    // other way round, it would wait for a state held back until its own cancel.
                    onState(state);
                    if (state.kind == ModelPreparationState::Kind::preparing &&
                        holdWhilePreparing) {
                        std::mutex lock;
                        std::condition_variable_any stopped;
                        std::unique_lock guard(lock);
                        // The predicate stays false and nothing notifies the variable, so a stop
                        // on the token is what ends the wait; one requested earlier ends it at
                        // once. The mutex is local because it guards no data.
                        stopped.wait(guard, stop, [] { return false; });
                    }
                };
                return ModelManager::prepareModel(chosen, holding, stop);
            },
    }};
    // Built from the model and declared after it, so it goes away first.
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
    // Repeats count as sorted, so 0, 0, 0 would pass this line; the next one asks for a real rise.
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

// When Cancel comes, and what the pane then shows.
struct CancelMoment {
    // Serves as the printed value, as the test's name and as the key that picks what the test
    // waits for; a row with any other text takes the after-completion branch.
    const char* name;
    // Seconds between the 40 pieces of the weights.
    double pieceDelay;
    // Keeps the worker in the preparing stage until the cancel reaches it; otherwise the stage
    // could be over before the click.
    bool holdWhilePreparing;
    const char* status;
    const char* installMark;
    bool activated;
    // How the hub saw the weights' transfer end.
    const char* transfer;
};

// GoogleTest finds this through the namespace of CancelMoment and prints the name in place of the
// struct's bytes.
void PrintTo(const CancelMoment& moment, std::ostream* out) {
    *out << moment.name;
}

class ModelCenterCancelHeadless : public ModelCenterPreparationHeadless,
                                  public ::testing::WithParamInterface<CancelMoment> {};

const char* const weightsPath = "/openai/whisper-small/resolve/main/model.safetensors";

TEST_P(ModelCenterCancelHeadless, CancelStopsTheWorkAtOnceAndTheCardShowsWhatIsOnDisk) {
    const CancelMoment& moment = GetParam();
    serveWeights("slow", moment.pieceDelay);
    holdWhilePreparing = moment.holdWhilePreparing;
    view.show();
    QTest::mouseClick(&button("meetingsButton_small"), Qt::LeftButton);
    const std::string name = moment.name;
    if (name == "during the download") {
        ASSERT_TRUE(
            waitFor([&] { return findByName<QLabel>(view, "downloadPercent").isVisibleTo(&view); },
                    std::chrono::seconds(60)));
    } else if (name == "while preparing") {
        // By this stage the weights are on disk, which is why this row expects a complete transfer
        // and an Installed mark although nothing is activated.
        ASSERT_TRUE(waitFor(
            [&] {
                return model.preparationState() &&
                       model.preparationState()->kind == ModelPreparationState::Kind::preparing;
            },
            std::chrono::seconds(60)));
    } else {
        ASSERT_TRUE(waitFor([&] { return !model.isPreparing(); }, std::chrono::seconds(120)));
    }

    const auto cancelledAt = std::chrono::steady_clock::now();
    if (model.isPreparing()) {
        QTest::mouseClick(&button("cancelPreparationButton"), Qt::LeftButton);
        // Checked right after the click, without waiting, so the click itself has to change the
        // text and disable the button.
        EXPECT_EQ(text("statusText"), "Finishing the current preparation safely…");
        EXPECT_FALSE(button("cancelPreparationButton").isEnabled());
    } else {
        model.cancelPreparation(); // nothing is running: nothing to cancel
    }
    ASSERT_TRUE(waitFor([&] { return !model.isPreparing(); }, std::chrono::seconds(120)));
    // Well below what the rest of a transfer takes, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(10));

    EXPECT_EQ(text("statusText"), moment.status);
    EXPECT_EQ(text("installMark_small"), moment.installMark);
    EXPECT_EQ(ModelManager::isReady(WhisperModel::small), text("installMark_small") == "Installed");
    EXPECT_EQ(activations.empty(), !moment.activated);
    EXPECT_EQ(meeting, moment.activated ? WhisperModel::small : WhisperModel::production);
    EXPECT_FALSE(findByName<QWidget>(view, "cancelPreparationButton").isVisibleTo(&view));
    // The hub is a separate process and may log the end of the transfer after the model has
    // stopped, so the entry is waited for.
    ASSERT_TRUE(waitFor([&] { return !hub->transfers().empty(); }));
    EXPECT_EQ(hub->transfers(),
              std::vector<std::string>{std::string(weightsPath) + " " + moment.transfer});
}

// Forty pieces at 0.5 s take about 20 s, twice the 10 s limit in the test; at 0.01 s they take
// about 0.4 s, so the other two rows get to their later stage quickly.
INSTANTIATE_TEST_SUITE_P(
    Moments, ModelCenterCancelHeadless,
    ::testing::Values(
        // So slow that only a stopped transfer ends within the limit.
        CancelMoment{"during the download", 0.5, false,
                     "Preparation cancelled. Your active model has not changed.", "Download needed",
                     false, "closed by the client"},
        CancelMoment{"while preparing", 0.01, true,
                     "Preparation cancelled. Your active model has not changed.", "Installed",
                     false, "complete"},
        CancelMoment{"after completion", 0.01, false, "Model prepared and ready to use.",
                     "Installed", true, "complete"}),
    [](const ::testing::TestParamInfo<CancelMoment>& moment) {
        // GoogleTest allows no spaces in these names: "while preparing" becomes "whilepreparing".
        std::string name;
        for (const char* c = moment.param.name; *c != '\0'; ++c)
            if (*c != ' ')
                name += *c;
        return name;
    });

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
