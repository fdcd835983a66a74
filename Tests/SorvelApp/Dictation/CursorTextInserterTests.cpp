// The text inserter on the real X clipboard of the test's Xvfb, with the focus, the keystroke
// and the restore timer driven by the test.
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Dictation/CursorTextInserter.hpp"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace sorvel {
namespace {

using Plan = InsertionPlan;

struct StrategyCase {
    const char* name;
    FocusedElement focus;
    Plan plan;
};

void PrintTo(const StrategyCase& value, std::ostream* out) {
    *out << value.name;
}

class InsertionStrategyTest : public ::testing::TestWithParam<StrategyCase> {};

TEST_P(InsertionStrategyTest, PlansFromTheFocus) {
    EXPECT_EQ(CursorTextInserter::insertionStrategy(GetParam().focus), GetParam().plan);
}

INSTANTIATE_TEST_SUITE_P(
    Focus, InsertionStrategyTest,
    ::testing::Values(StrategyCase{"password field",
                                   {.editability = FocusEditability::editable, .secureInput = true},
                                   Plan::clipboardOnly(Plan::ClipboardOnlyReason::secureInput)},
                      StrategyCase{"line edit",
                                   {.editability = FocusEditability::editable},
                                   Plan::paste(Plan::PasteFocus::editable)},
                      StrategyCase{"terminal",
                                   {.editability = FocusEditability::editable, .terminal = true},
                                   Plan::paste(Plan::PasteFocus::editable, PasteChord::ctrlShiftV)},
                      StrategyCase{"button",
                                   {.editability = FocusEditability::notEditable},
                                   Plan::clipboardOnly(Plan::ClipboardOnlyReason::noEditableFocus)},
                      StrategyCase{"nothing known", {}, Plan::paste(Plan::PasteFocus::unknown)}));

class CursorTextInserterOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        auto* original = new QMimeData;
        original->setData("text/plain", "the user's words");
        original->setData("image/png", QByteArray::fromHex("89504e470d0a1a0a00"));
        clipboard().setMimeData(original);
    }

    static QClipboard& clipboard() { return *QApplication::clipboard(); }

    CursorTextInserter makeInserter() {
        return CursorTextInserter(
            {.clipboard = clipboard(),
             .focus = [this] { return focus; },
             .paste =
                 [this](PasteChord chord) {
                     chords.push_back(chord);
                     return pasteWorks;
                 },
             .schedule =
                 [this](std::chrono::milliseconds delay, std::function<void()> callback) {
                     EXPECT_EQ(delay, std::chrono::milliseconds(1500));
                     scheduled.push_back(std::move(callback));
                 }});
    }

    void runScheduled() {
        auto callbacks = std::move(scheduled);
        scheduled.clear();
        for (auto& callback : callbacks)
            callback();
    }

    void expectOriginalBack() {
        const QMimeData* data = clipboard().mimeData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->data("text/plain"), "the user's words");
        EXPECT_EQ(data->data("image/png"), QByteArray::fromHex("89504e470d0a1a0a00"));
    }

    FocusedElement focus;
    bool pasteWorks = true;
    std::vector<PasteChord> chords;
    std::vector<std::function<void()>> scheduled;
};

TEST_F(CursorTextInserterOnX11, PastesAndPutsTheOriginalBackAfterTheDelay) {
    CursorTextInserter inserter = makeInserter();
    EXPECT_TRUE(inserter.insert("dictated", Plan::paste(Plan::PasteFocus::editable), true));
    EXPECT_EQ(clipboard().text(), "dictated");
    EXPECT_EQ(chords, std::vector<PasteChord>{PasteChord::ctrlV});
    ASSERT_EQ(scheduled.size(), 1u);
    runScheduled();
    expectOriginalBack();
}

TEST_F(CursorTextInserterOnX11, ACopyWithinTheDelaySurvives) {
    CursorTextInserter inserter = makeInserter();
    inserter.insert("dictated", Plan::paste(Plan::PasteFocus::unknown), true);
    clipboard().setText("copied meanwhile");
    runScheduled();
    EXPECT_EQ(clipboard().text(), "copied meanwhile");
}

TEST_F(CursorTextInserterOnX11, TwoQuickDictationsStillRestoreTheUsersClipboard) {
    CursorTextInserter inserter = makeInserter();
    inserter.insert("first", Plan::paste(Plan::PasteFocus::editable), true);
    inserter.insert("second", Plan::paste(Plan::PasteFocus::editable), true);
    EXPECT_EQ(clipboard().text(), "second");
    runScheduled();
    expectOriginalBack();
}

TEST_F(CursorTextInserterOnX11, NoRestoreWhenAskedNotTo) {
    CursorTextInserter inserter = makeInserter();
    EXPECT_TRUE(inserter.insert("dictated", Plan::paste(Plan::PasteFocus::editable), false));
    EXPECT_TRUE(scheduled.empty());
    EXPECT_EQ(clipboard().text(), "dictated");
}

TEST_F(CursorTextInserterOnX11, AKeystrokeThatCouldNotBePostedLeavesTheTextWithoutRestore) {
    pasteWorks = false;
    CursorTextInserter inserter = makeInserter();
    EXPECT_FALSE(inserter.insert("dictated", Plan::paste(Plan::PasteFocus::editable), true));
    EXPECT_TRUE(scheduled.empty());
    EXPECT_EQ(clipboard().text(), "dictated");
}

TEST_F(CursorTextInserterOnX11, APasswordFieldsTextNeverReachesTheClipboard) {
    CursorTextInserter inserter = makeInserter();
    focus = {.editability = FocusEditability::editable, .secureInput = true};
    const Plan plan = inserter.plan();
    EXPECT_EQ(plan, Plan::clipboardOnly(Plan::ClipboardOnlyReason::secureInput));
    EXPECT_FALSE(inserter.insert("hunter2", plan, true));
    EXPECT_TRUE(chords.empty());
    EXPECT_TRUE(scheduled.empty());
    expectOriginalBack();
}

TEST_F(CursorTextInserterOnX11, AFocusThatTakesNoTextGetsOnlyTheClipboard) {
    CursorTextInserter inserter = makeInserter();
    focus = {.editability = FocusEditability::notEditable};
    EXPECT_FALSE(inserter.insert("dictated", inserter.plan(), true));
    EXPECT_TRUE(chords.empty());
    EXPECT_TRUE(scheduled.empty());
    EXPECT_EQ(clipboard().text(), "dictated");
}

} // namespace
} // namespace sorvel
