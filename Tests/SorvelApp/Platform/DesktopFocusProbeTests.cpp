// What the accessibility bus and the X server say together about the keyboard focus.
#include "SorvelApp/Platform/DesktopFocusProbe.hpp"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

using Focus = X11FocusedWindow::Focus;

// Checks how two views of the keyboard focus are merged into one: what the accessibility bus says
// of the element and what the X server says of the window. Each row feeds both views to the static
// combine and compares the result, so no bus or display is asked. The bus part is expected to come
// through unchanged, while the window can add a paste chord or mark that keystrokes have no
// target.
struct CombineCase {
    const char* name;
    FocusedElement accessible;
    X11FocusedWindow window;
    FocusedElement expected;
};

void PrintTo(const CombineCase& value, std::ostream* out) {
    *out << value.name;
}

class DesktopFocusProbeCombineTest : public ::testing::TestWithParam<CombineCase> {};

TEST_P(DesktopFocusProbeCombineTest, JoinsTheBusAndTheXServer) {
    EXPECT_EQ(DesktopFocusProbe::combine(GetParam().accessible, GetParam().window),
              GetParam().expected);
}

const FocusedElement lineEdit{.editability = FocusEditability::editable};
const FocusedElement password{.editability = FocusEditability::editable, .secureInput = true};
const X11FocusedWindow xterm{.focus = Focus::window, .instanceName = "xterm", .className = "XTerm"};
const X11FocusedWindow editor{
    .focus = Focus::window, .instanceName = "gedit", .className = "Gedit"};

// Two rows show that the window adds to the bus answer and does not replace it. For xterm the bus
// knows nothing, so editability stays unknown and only shiftInsert is added; for konsole the
// editable and terminal marks are kept and ctrlShiftV joins them. A window that takes no text ends
// up like no focus at all: both set noKeystrokeTarget.
INSTANTIATE_TEST_SUITE_P(
    Answers, DesktopFocusProbeCombineTest,
    ::testing::Values(
        CombineCase{"no X server: the bus alone", lineEdit, {}, lineEdit},
        CombineCase{"an ordinary window", lineEdit, editor, lineEdit},
        CombineCase{"nothing focused", {}, {.focus = Focus::nothing}, {.noKeystrokeTarget = true}},
        CombineCase{"a terminal the bus does not know",
                    {},
                    xterm,
                    {.windowChord = PasteChord::shiftInsert}},
        CombineCase{"a terminal the bus knows",
                    {.editability = FocusEditability::editable, .terminal = true},
                    {.focus = Focus::window, .instanceName = "konsole", .className = "konsole"},
                    {.editability = FocusEditability::editable,
                     .terminal = true,
                     .windowChord = PasteChord::ctrlShiftV}},
        CombineCase{"a panel",
                    {},
                    {.focus = Focus::window, .className = "Trayer", .takesNoText = true},
                    {.noKeystrokeTarget = true}},
        // The password field stays one, so the plan keeps its text off the clipboard.
        CombineCase{"a password field, nothing focused",
                    password,
                    {.focus = Focus::nothing},
                    {.editability = FocusEditability::editable,
                     .secureInput = true,
                     .noKeystrokeTarget = true}}));

} // namespace
} // namespace sorvel
