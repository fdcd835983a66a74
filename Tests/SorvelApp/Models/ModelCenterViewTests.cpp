/*
 * Runs the model center widget on a real view model with a fake preparation, and checks what a
 * user would see. Tests find widgets by object name, click buttons, release the fake step by step
 * and read back texts, visibility and enabled state. The view follows the model through its
 * signals, while settings and the busy flag reach it only after a refresh, which showing the view
 * also triggers. The last tests call the view's static text and progress helpers directly.
 */
#include "SorvelApp/Models/ModelCenterView.hpp"
#include "SorvelApp/Models/ModelDownloadSize.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/Screenshots.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "ControllablePreparation.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace sorvel::test {
namespace {

// Backs the model's closures, so it must outlive the model. Activation writes the selection back,
// which is how a card's labels change after a successful click.
struct ViewSurroundings {
    WhisperModel meeting = WhisperModel::production;
    WhisperModel dictation = WhisperModel::turbo;
    bool busy = false;
    std::vector<std::pair<WhisperModel, ModelUse>> activations;
    // Production starts as installed, so an idle view has both an installed card and cards that
    // need a download.
    std::vector<WhisperModel> installed{WhisperModel::production};
    ControllablePreparation preparation;

    ModelCenterViewModel::Dependencies dependencies() {
        return {
            .meetingModel = [this] { return meeting; },
            .dictationModel = [this] { return dictation; },
            .isPipelineBusy = [this] { return busy; },
            .activate =
                [this](WhisperModel model, ModelUse use) {
                    activations.emplace_back(model, use);
                    (use == ModelUse::meetings ? meeting : dictation) = model;
                },
            .prepare = preparation.operation(),
            .isInstalled =
                [this](WhisperModel model) {
                    return std::find(installed.begin(), installed.end(), model) != installed.end();
                },
            .physicalMemory = std::uint64_t{16} << 30,
        };
    }
};

template <typename T> T& child(const QWidget& view, const char* name) {
    return findByName<T>(view, QString::fromLatin1(name));
}

// Asks whether the widget would be visible if the view were, so a child hidden by its parent
// counts as hidden but the view itself need not be on screen.
bool shown(const QWidget& view, const char* name) {
    return child<QWidget>(view, name).isVisibleTo(&view);
}

class ModelCenterViewHeadless : public ::testing::Test {
protected:
    // Wider than the 720 pixel limit of the column, so the width check in the idle test has
    // something to limit.
    ModelCenterViewHeadless() { view.resize(820, 1200); }

    // The order matters: the view refers to the model and the model to this struct, and members
    // are destroyed in reverse.
    ViewSurroundings world;
    ModelCenterViewModel model{world.dependencies()};
    ModelCenterView view{model};

    // The namespace is needed because this member hides the free function of the same name.
    void saveScreenshot(const QString& name) { test::saveScreenshot(view, name); }
};

TEST_F(ModelCenterViewHeadless, IdleShowsCardsLegacyCardAndNoStatus) {
    view.show();
    EXPECT_FALSE(shown(view, "statusBox"));
    EXPECT_FALSE(shown(view, "busyNotice"));
    // Dictation starts on turbo, which has no ordinary card, so the extra card shows it.
    EXPECT_TRUE(shown(view, "legacyDictationCard"));
    EXPECT_EQ(child<QLabel>(view, "recommendation").text(), model.recommendation());
    const std::string production(WhisperModel::production.rawValue());
    EXPECT_EQ(child<QLabel>(view, ("installMark_" + production).c_str()).text(), "Installed");
    EXPECT_EQ(child<QLabel>(view, "installMark_small").text(), "Download needed");
    // A button says Prepare when its model is already selected for that use, and Use otherwise.
    // Production is selected for meetings but not for dictation, so its two buttons differ.
    EXPECT_EQ(child<QPushButton>(view, ("meetingsButton_" + production).c_str()).text(),
              "Prepare for meetings");
    EXPECT_EQ(child<QPushButton>(view, ("dictationButton_" + production).c_str()).text(),
              "Use for dictation");
    EXPECT_EQ(child<QPushButton>(view, "dictationButton_small").accessibleName(),
              "Use Small · Balanced model for dictation");
    EXPECT_EQ(child<QPushButton>(view, ("meetingsButton_" + production).c_str()).accessibleName(),
              "Prepare current Production · Accuracy model for meetings");
    EXPECT_EQ(child<QLabel>(view, "modelSize_small").text(), "Approximate download: 970 MB");
    EXPECT_EQ(child<QLabel>(view, "legacyDictationSize").text(),
              "Approximate download: 1.6 GB. Existing files are kept.");
    EXPECT_LE(child<QWidget>(view, "modelCenterColumn").width(), 720);
    saveScreenshot("ModelCenterView-idle");
}

// At 460 pixels the text has to wrap; buttons and single-line labels must still get their full
// width.
TEST_F(ModelCenterViewHeadless, NarrowPaneWrapsTextsWithoutSqueezingButtons) {
    view.resize(460, 900);
    view.show();
    // Delivers pending layout requests now, so the widths measured below are the final ones.
    QCoreApplication::sendPostedEvents();
    for (const QPushButton* button : view.findChildren<QPushButton*>()) {
        if (button->isVisibleTo(&view)) {
            EXPECT_GE(button->width(), button->sizeHint().width())
                << button->objectName().toStdString();
        }
    }
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        // Wrapping labels may be narrower than their text, so only single-line labels are measured
        // against the full text width.
        if (label->isVisibleTo(&view) && !label->text().isEmpty() && !label->wordWrap()) {
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
                << label->objectName().toStdString();
        }
    }
    saveScreenshot("ModelCenterView-narrow");
}

TEST_F(ModelCenterViewHeadless, OneModelForBothUsesMarksBothButtons) {
    // The model was built with other selections, so these values reach the cards through the
    // refresh on show.
    world.meeting = WhisperModel::small;
    world.dictation = WhisperModel::small;
    view.show(); // showing refreshes
    EXPECT_EQ(child<QPushButton>(view, "meetingsButton_small").text(), "Prepare for meetings");
    EXPECT_EQ(child<QPushButton>(view, "dictationButton_small").text(), "Prepare for dictation");
    EXPECT_TRUE(child<QWidget>(view, "modelCard_small").property("active").toBool());
    EXPECT_FALSE(child<QWidget>(view, "modelCard_base").property("active").toBool());
    // Dictation is no longer on turbo, so there is nothing for the extra card to show.
    EXPECT_FALSE(shown(view, "legacyDictationCard"));
}

TEST_F(ModelCenterViewHeadless, ChoosingADictationModelRemovesTheLegacyCard) {
    view.show();
    ASSERT_TRUE(shown(view, "legacyDictationCard"));
    QTest::mouseClick(&child<QPushButton>(view, "dictationButton_base"), Qt::LeftButton);
    ASSERT_TRUE(world.preparation.waitForCalls(1));
    world.preparation.finish("/models/base");
    // A click gives the test no task to await, so it polls until the gate opens again.
    ASSERT_TRUE(waitFor([&] { return !model.isPreparing(); }));
    EXPECT_EQ(world.activations, (std::vector<std::pair<WhisperModel, ModelUse>>{
                                     {WhisperModel::base, ModelUse::dictation}}));
    // Activation moved dictation from turbo to base, and the refresh after it hides the card
    // without the view being reopened.
    EXPECT_FALSE(shown(view, "legacyDictationCard"));
    EXPECT_EQ(child<QPushButton>(view, "dictationButton_base").text(), "Prepare for dictation");
    EXPECT_EQ(child<QLabel>(view, "statusText").text(), "Model prepared and ready to use.");
    EXPECT_FALSE(shown(view, "cancelPreparationButton"));
    EXPECT_FALSE(shown(view, "retryHint"));
}

TEST_F(ModelCenterViewHeadless, BusyNoticeAndDisabledButtonsFollowRefresh) {
    view.show();
    world.busy = true;
    // The flag has no change signal, so the view still shows the old value until something
    // refreshes the model.
    EXPECT_FALSE(shown(view, "busyNotice"));
    model.refresh();
    EXPECT_TRUE(shown(view, "busyNotice"));
    for (const char* name : {"meetingsButton_base", "dictationButton_small"})
        EXPECT_FALSE(child<QPushButton>(view, name).isEnabled()) << name;
    world.busy = false;
    // Hidden first because showing a widget that is already visible would send no show event and
    // so cause no refresh.
    view.hide();
    view.show(); // reopening the pane refreshes
    EXPECT_FALSE(shown(view, "busyNotice"));
    EXPECT_TRUE(child<QPushButton>(view, "meetingsButton_base").isEnabled());
}

TEST_F(ModelCenterViewHeadless, DownloadShowsBarPercentAndCancel) {
    view.show();
    QTest::mouseClick(&child<QPushButton>(view, "meetingsButton_small"), Qt::LeftButton);
    ASSERT_TRUE(world.preparation.waitForCalls(1));
    EXPECT_TRUE(shown(view, "statusBox"));
    EXPECT_EQ(child<QLabel>(view, "statusText").text(), "Checking installed model files…");
    // Checking carries no fraction, so a spinner is shown in place of the bar.
    EXPECT_TRUE(shown(view, "preparationSpinner"));
    EXPECT_FALSE(shown(view, "downloadProgress"));
    EXPECT_FALSE(child<QPushButton>(view, "meetingsButton_base").isEnabled());

    world.preparation.report(ModelPreparationState::downloading(0.555));
    // Reports arrive through the event loop, so the bar appears some time after the call above.
    ASSERT_TRUE(waitFor([&] { return shown(view, "downloadProgress"); }));
    EXPECT_EQ(child<QLabel>(view, "statusText").text(), "Downloading speech model…");
    EXPECT_EQ(child<QLabel>(view, "downloadPercent").text(), "56% downloaded");
    // The bar counts in thousandths: 0.555 becomes 555, while the label rounds 55.5 to 56 percent.
    EXPECT_EQ(child<QProgressBar>(view, "downloadProgress").value(), 555);
    EXPECT_FALSE(shown(view, "preparationSpinner"));
    saveScreenshot("ModelCenterView-downloading");

    // Keeps the operation running after the click, so the cancelling text and the disabled button
    // can be seen before the end.
    world.preparation.setHonoursStop(false);
    QTest::mouseClick(&child<QPushButton>(view, "cancelPreparationButton"), Qt::LeftButton);
    EXPECT_EQ(child<QLabel>(view, "statusText").text(),
              "Finishing the current preparation safely…");
    EXPECT_FALSE(child<QPushButton>(view, "cancelPreparationButton").isEnabled());
    world.preparation.finish("/models/small");
    ASSERT_TRUE(waitFor([&] { return !model.isPreparing(); }));
    EXPECT_EQ(child<QLabel>(view, "statusText").text(),
              "Preparation cancelled. Your active model has not changed.");
    EXPECT_TRUE(shown(view, "retryHint"));
    EXPECT_FALSE(shown(view, "cancelPreparationButton"));
    // The fake delivered a folder after the cancel, and it must not lead to an activation.
    EXPECT_TRUE(world.activations.empty());
}

TEST_F(ModelCenterViewHeadless, LongErrorTextIsShownInFullWithTheRetryHint) {
    view.show();
    QTest::mouseClick(&child<QPushButton>(view, "dictationButton_base"), Qt::LeftButton);
    ASSERT_TRUE(world.preparation.waitForCalls(1));
    const std::string longText =
        "Could not prepare the speech model. The model files could not be read because the "
        "disk that holds them reported an input/output error while the weights were being "
        "verified; check the disk and try again.";
    world.preparation.fail(std::make_exception_ptr(SorvelError::modelUnavailable(longText)));
    ASSERT_TRUE(waitFor([&] { return !model.isPreparing(); }));
    auto& text = child<QLabel>(view, "statusText");
    EXPECT_EQ(text.text().toStdString(), longText);
    EXPECT_TRUE(text.wordWrap());
    // A wrapped label needs more height as it gets narrower; less than this would cut off the last
    // lines.
    EXPECT_GE(text.height(), text.heightForWidth(text.width()));
    EXPECT_EQ(child<QLabel>(view, "statusIcon").accessibleName(), "Warning");
    EXPECT_TRUE(shown(view, "retryHint"));
    // The failure opens the gate again, so the user can retry with the same button.
    EXPECT_TRUE(child<QPushButton>(view, "dictationButton_base").isEnabled());
    saveScreenshot("ModelCenterView-failed");
}

TEST(ModelCenterViewTextsHeadless, ProgressValueAndPercent) {
    struct Case {
        double fraction;
        // Empty means that no bar can be drawn, which is different from a bar at 0.
        std::optional<double> bar;
        std::string percent;
    };
    // Fractions are clamped to 0 to 1 and halves round up: 0.005 is 0.5 percent and shows as 1,
    // and 1.3 shows as 100. NaN and infinity give no bar; infinity is not clamped to full.
    const std::vector<Case> cases{
        {0, 0.0, "0% downloaded"},
        {0.005, 0.005, "1% downloaded"},
        {0.555, 0.555, "56% downloaded"},
        {1.3, 1.0, "100% downloaded"},
        {-0.2, 0.0, "0% downloaded"},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt, ""},
        {std::numeric_limits<double>::infinity(), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto bar =
            ModelCenterView::progressValue(ModelPreparationState::downloading(c.fraction));
        EXPECT_EQ(bar, c.bar) << c.fraction;
        // The percent text takes a plain number, so it is checked only where a value exists.
        if (bar) {
            EXPECT_EQ(ModelCenterView::percentText(*bar).toStdString(), c.percent) << c.fraction;
        }
    }
    // Only a download has a measurable share. Ready also gives no value, not a full bar.
    for (const auto& state : {ModelPreparationState::checking(), ModelPreparationState::preparing(),
                              ModelPreparationState::ready()})
        EXPECT_FALSE(ModelCenterView::progressValue(state).has_value()) << state.description();
    EXPECT_FALSE(ModelCenterView::progressValue(std::nullopt).has_value());
}

// The flag says whether the model is already selected for that use. It changes the verb on the
// button and adds the word current to the accessible name.
TEST(ModelCenterViewTextsHeadless, ButtonLabelsAndAccessibleNames) {
    EXPECT_EQ(ModelCenterView::buttonText(ModelUse::meetings, false), "Use for meetings");
    EXPECT_EQ(ModelCenterView::buttonText(ModelUse::dictation, true), "Prepare for dictation");
    EXPECT_EQ(ModelCenterView::accessibleName(WhisperModel::small, ModelUse::dictation, false),
              "Use Small · Balanced model for dictation");
    EXPECT_EQ(ModelCenterView::accessibleName(WhisperModel::base, ModelUse::meetings, true),
              "Prepare current Base · Lightest model for meetings");
}

TEST(ModelCenterViewTextsHeadless, SizesComeFromTheCatalogue) {
    // Covers tiny and turbo as well, although tiny is not offered for preparation and turbo
    // appears only on the extra card.
    const std::vector<std::pair<WhisperModel, std::string>> cases{
        {WhisperModel::tiny, "Approximate download: 150 MB"},
        {WhisperModel::base, "Approximate download: 290 MB"},
        {WhisperModel::small, "Approximate download: 970 MB"},
        {WhisperModel::production, "Approximate download: 1.6 GB"},
        {WhisperModel::turbo, "Approximate download: 1.6 GB"},
    };
    for (const auto& [model, text] : cases) {
        EXPECT_EQ(ModelCenterView::sizeText(model).toStdString(), text);
        // Ties the label to the catalogue's own text, so the view cannot keep a separate list of
        // sizes that drifts from it.
        EXPECT_EQ(ModelCenterView::sizeText(model),
                  "Approximate download: " + ModelDownloadSize::text(model));
    }
}

} // namespace
} // namespace sorvel::test
