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

// One row of the table: a focus and the plan it must lead to. The rows use designated
// initializers, so a field left out keeps its default, and {} stands for a focus about which
// nothing is known.
struct StrategyCase {
    const char* name;
    FocusedElement focus;
    Plan plan;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of StrategyCase. Without it a failing row is printed as raw bytes instead of its name.
void PrintTo(const StrategyCase& value, std::ostream* out) {
    *out << value.name;
}

class InsertionStrategyTest : public ::testing::TestWithParam<StrategyCase> {};

TEST_P(InsertionStrategyTest, PlansFromTheFocus) {
    EXPECT_EQ(CursorTextInserter::insertionStrategy(GetParam().focus), GetParam().plan);
}

// The rows fix an order of precedence. secureInput wins over a windowChord and over
// noKeystrokeTarget. A windowChord then makes the plan a paste into an editable focus with that
// chord, even when editability says notEditable. A focus with no facts still gets a paste, marked
// unknown.
INSTANTIATE_TEST_SUITE_P(
    Focus, InsertionStrategyTest,
    ::testing::Values(
        StrategyCase{"password field",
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
        StrategyCase{"nothing known", {}, Plan::paste(Plan::PasteFocus::unknown)},
        StrategyCase{"no window gets keystrokes",
                     {.noKeystrokeTarget = true},
                     Plan::clipboardOnly(Plan::ClipboardOnlyReason::noPasteTarget)},
        StrategyCase{"a password field where no window gets keystrokes",
                     {.editability = FocusEditability::editable,
                      .secureInput = true,
                      .noKeystrokeTarget = true},
                     Plan::clipboardOnly(Plan::ClipboardOnlyReason::secureInput)},
        StrategyCase{"xterm, unknown to the bus",
                     {.windowChord = PasteChord::shiftInsert},
                     Plan::paste(Plan::PasteFocus::editable, PasteChord::shiftInsert)},
        // The keystroke goes to the X server's focus, not to a stale bus answer.
        StrategyCase{
            "xterm while the bus names a button",
            {.editability = FocusEditability::notEditable, .windowChord = PasteChord::shiftInsert},
            Plan::paste(Plan::PasteFocus::editable, PasteChord::shiftInsert)},
        StrategyCase{"a password field in a terminal window",
                     {.editability = FocusEditability::editable,
                      .secureInput = true,
                      .windowChord = PasteChord::ctrlShiftV},
                     Plan::clipboardOnly(Plan::ClipboardOnlyReason::secureInput)}));

// The lambdas handed to the inserter reach these members through this, so a test may change focus
// or pasteWorks after makeInserter and the next call sees the new value. The inserter must not
// outlive the fixture, so the tests keep it as a local.
class CursorTextInserterOnX11 : public ::testing::Test {
protected:
    // Clipboard and selection start with different texts, so a restore that mixes them up shows.
    // The clipboard holds two formats, so putting back the text alone is not enough.
    void SetUp() override {
        auto* original = new QMimeData;
        original->setData("text/plain", "the user's words");
        // The data ends in a zero byte, which a copy made as a C string would lose.
        original->setData("image/png", QByteArray::fromHex("89504e470d0a1a0a00"));
        // The clipboard takes ownership of the QMimeData, so it is not deleted here.
        clipboard().setMimeData(original);
        clipboard().setText("the user's selection", QClipboard::Selection);
        // A fatal failure in SetUp keeps the test body from running; without a selection its
        // checks would mean nothing.
        ASSERT_TRUE(clipboard().supportsSelection());
    }

    static QClipboard& clipboard() { return *QApplication::clipboard(); }

    CursorTextInserter makeInserter() {
        return CursorTextInserter(
            {.clipboard = clipboard(),
             .focus = [this] { return focus; },
             .paste =
                 [this](PasteChord chord) {
                     // Recorded before the result is returned, so chords also holds a keystroke
                     // that is reported as failed.
                     chords.push_back(chord);
                     return pasteWorks;
                 },
             .schedule =
                 [this](std::chrono::milliseconds delay, std::function<void()> callback) {
                     // The delay is checked but not waited for: the callback is kept until
                     // runScheduled.
                     EXPECT_EQ(delay, std::chrono::milliseconds(1500));
                     scheduled.push_back(std::move(callback));
                 }});
    }

    void runScheduled() {
        // The callbacks are moved out first, so one that schedules again adds to the member list
        // and does not change the vector being walked. The clear is needed because a moved-from
        // vector has no guaranteed content.
        auto callbacks = std::move(scheduled);
        scheduled.clear();
        for (auto& callback : callbacks)
            callback();
    }

    void expectOriginalBack() {
        const QMimeData* data = clipboard().mimeData();
        // This ends the helper, not the calling test, and keeps the lines below from using a null
        // pointer.
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->data("text/plain"), "the user's words");
        EXPECT_EQ(data->data("image/png"), QByteArray::fromHex("89504e470d0a1a0a00"));
        EXPECT_EQ(clipboard().text(QClipboard::Selection), "the user's selection");
    }

    FocusedElement focus;
    bool pasteWorks = true;
    std::vector<PasteChord> chords;
    std::vector<std::function<void()>> scheduled;
};

TEST_F(CursorTextInserterOnX11, PastesAndPutsTheOriginalBackAfterTheDelay) {
    CursorTextInserter inserter = makeInserter();
    EXPECT_TRUE(inserter.insert("dictated", Plan::paste(Plan::PasteFocus::editable)));
    inserter.scheduleClipboardRestore();
    EXPECT_EQ(clipboard().text(), "dictated");
    // xterm and its relatives paste the selection.
    EXPECT_EQ(clipboard().text(QClipboard::Selection), "dictated");
    EXPECT_EQ(chords, std::vector<PasteChord>{PasteChord::ctrlV});
    ASSERT_EQ(scheduled.size(), 1u);
    runScheduled();
    expectOriginalBack();
}

// Clipboard and selection are judged apart: the new copy stays, while the selection, which still
// holds the dictated text, goes back to the user's.
TEST_F(CursorTextInserterOnX11, ACopyWithinTheDelaySurvives) {
    CursorTextInserter inserter = makeInserter();
    inserter.insert("dictated", Plan::paste(Plan::PasteFocus::unknown));
    inserter.scheduleClipboardRestore();
    clipboard().setText("copied meanwhile");
    runScheduled();
    EXPECT_EQ(clipboard().text(), "copied meanwhile");
    EXPECT_EQ(clipboard().text(QClipboard::Selection), "the user's selection");
}

TEST_F(CursorTextInserterOnX11, ASelectionWithinTheDelaySurvives) {
    CursorTextInserter inserter = makeInserter();
    inserter.insert("dictated", Plan::paste(Plan::PasteFocus::editable, PasteChord::shiftInsert));
    inserter.scheduleClipboardRestore();
    EXPECT_EQ(chords, std::vector<PasteChord>{PasteChord::shiftInsert});
    clipboard().setText("selected meanwhile", QClipboard::Selection);
    runScheduled();
    EXPECT_EQ(clipboard().text(QClipboard::Selection), "selected meanwhile");
    EXPECT_EQ(clipboard().text(), "the user's words");
}

// The second insert finds "first" on the clipboard while a restore is pending. What comes back
// must still be the user's data, so the earlier snapshot has to carry over to the second
// dictation.
TEST_F(CursorTextInserterOnX11, TwoQuickDictationsStillRestoreTheUsersClipboard) {
    CursorTextInserter inserter = makeInserter();
    inserter.insert("first", Plan::paste(Plan::PasteFocus::editable));
    inserter.scheduleClipboardRestore();
    inserter.insert("second", Plan::paste(Plan::PasteFocus::editable));
    inserter.scheduleClipboardRestore();
    EXPECT_EQ(clipboard().text(), "second");
    runScheduled();
    expectOriginalBack();
}

TEST_F(CursorTextInserterOnX11, NoRestoreWhenAskedNotTo) {
    CursorTextInserter inserter = makeInserter();
    EXPECT_TRUE(inserter.insert("dictated", Plan::paste(Plan::PasteFocus::editable)));
    // An insert on its own schedules nothing; the restore takes a separate call.
    EXPECT_TRUE(scheduled.empty());
    EXPECT_EQ(clipboard().text(), "dictated");
}

// A restore not asked for right after its paste is gone: the next dictation's restore puts
// back the first dictated text, not what the clipboard held before it.
TEST_F(CursorTextInserterOnX11, ARestoreNotAskedForKeepsTheDictatedText) {
    CursorTextInserter inserter = makeInserter();
    inserter.insert("first", Plan::paste(Plan::PasteFocus::editable));
    inserter.insert("second", Plan::paste(Plan::PasteFocus::editable));
    inserter.scheduleClipboardRestore();
    // Two inserts but one request, so a single callback is waiting.
    ASSERT_EQ(scheduled.size(), 1u);
    runScheduled();
    EXPECT_EQ(clipboard().text(), "first");
}

TEST_F(CursorTextInserterOnX11, AKeystrokeThatCouldNotBePostedLeavesTheTextWithoutRestore) {
    pasteWorks = false;
    CursorTextInserter inserter = makeInserter();
    EXPECT_FALSE(inserter.insert("dictated", Plan::paste(Plan::PasteFocus::editable)));
    // Asked for just as after a good paste, but it must do nothing here: the user still needs the
    // text on the clipboard to paste it by hand.
    inserter.scheduleClipboardRestore();
    EXPECT_TRUE(scheduled.empty());
    EXPECT_EQ(clipboard().text(), "dictated");
}

TEST_F(CursorTextInserterOnX11, APasswordFieldsTextNeverReachesTheClipboard) {
    CursorTextInserter inserter = makeInserter();
    // Set after the inserter was built; plan() reads it through the focus lambda.
    focus = {.editability = FocusEditability::editable, .secureInput = true};
    const Plan plan = inserter.plan();
    EXPECT_EQ(plan, Plan::clipboardOnly(Plan::ClipboardOnlyReason::secureInput));
    EXPECT_FALSE(inserter.insert("hunter2", plan));
    inserter.scheduleClipboardRestore();
    EXPECT_TRUE(chords.empty());
    EXPECT_TRUE(scheduled.empty());
    // No timer callback ran, so this shows that clipboard and selection were left untouched, not
    // that they were restored.
    expectOriginalBack();
}

TEST_F(CursorTextInserterOnX11, AFocusThatTakesNoTextGetsOnlyTheClipboard) {
    const FocusedElement noText[] = {{.editability = FocusEditability::notEditable},
                                     {.noKeystrokeTarget = true}};
    for (const FocusedElement& element : noText) {
        CursorTextInserter inserter = makeInserter();
        focus = element;
        EXPECT_FALSE(inserter.insert("dictated", inserter.plan()));
        inserter.scheduleClipboardRestore();
        EXPECT_TRUE(chords.empty());
        EXPECT_TRUE(scheduled.empty());
        EXPECT_EQ(clipboard().text(), "dictated");
        EXPECT_EQ(clipboard().text(QClipboard::Selection), "dictated");
        // Empties the clipboard, so the second element's clipboard check can't pass on the text
        // the first one left there.
        clipboard().clear();
    }
}

} // namespace
} // namespace sorvel
