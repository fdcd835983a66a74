// Classification of the focused element by role and settability, and the probe's answer when
// there is no accessibility bus to ask.
#include "SorvelApp/Platform/AtSpiFocusProbe.hpp"

// Only the role constants; they need no GLib.
#include <at-spi-2.0/atspi/atspi-constants.h>
#include <gtest/gtest.h>

namespace sorvel {
namespace {

struct ClassifyCase {
    const char* name;
    std::optional<int> role;
    bool settable;
    bool queryFailed;
    FocusedElement expected;
};

void PrintTo(const ClassifyCase& value, std::ostream* out) {
    *out << value.name;
}

constexpr FocusedElement editable{.editability = FocusEditability::editable};
constexpr FocusedElement notEditable{.editability = FocusEditability::notEditable};
constexpr FocusedElement unknown{};

class AtSpiFocusClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(AtSpiFocusClassifyTest, DecidesFromRoleAndSettability) {
    const ClassifyCase& c = GetParam();
    EXPECT_EQ(AtSpiFocusProbe::classify(c.role, c.settable, c.queryFailed), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Roles, AtSpiFocusClassifyTest,
    ::testing::Values(
        ClassifyCase{"entry", ATSPI_ROLE_ENTRY, false, false, editable},
        ClassifyCase{"text", ATSPI_ROLE_TEXT, false, true, editable},
        ClassifyCase{"combo box", ATSPI_ROLE_COMBO_BOX, false, false, editable},
        ClassifyCase{"terminal",
                     ATSPI_ROLE_TERMINAL,
                     false,
                     false,
                     {.editability = FocusEditability::editable, .terminal = true}},
        ClassifyCase{"password",
                     ATSPI_ROLE_PASSWORD_TEXT,
                     true,
                     false,
                     {.editability = FocusEditability::editable, .secureInput = true}},
        // Settable beats the non-text list, also without a role.
        ClassifyCase{"settable button", ATSPI_ROLE_PUSH_BUTTON, true, false, editable},
        ClassifyCase{"settable, no role", std::nullopt, true, false, editable},
        ClassifyCase{"button", ATSPI_ROLE_PUSH_BUTTON, false, false, notEditable},
        ClassifyCase{"image", ATSPI_ROLE_IMAGE, false, false, notEditable},
        ClassifyCase{"frame", ATSPI_ROLE_FRAME, false, false, notEditable},
        ClassifyCase{"scroll pane", ATSPI_ROLE_SCROLL_PANE, false, false, notEditable},
        ClassifyCase{"tree", ATSPI_ROLE_TREE, false, false, notEditable},
        ClassifyCase{"table", ATSPI_ROLE_TABLE, false, false, notEditable},
        // A failed settable query does not count as settable.
        ClassifyCase{"table, query failed", ATSPI_ROLE_TABLE, true, true, notEditable},
        ClassifyCase{"label", ATSPI_ROLE_LABEL, false, false, unknown},
        ClassifyCase{"no role", std::nullopt, false, false, unknown},
        ClassifyCase{"label, query failed", ATSPI_ROLE_LABEL, true, true, unknown}));

TEST(AtSpiFocusProbeHeadless, ReadsUnknownWithoutAnAccessibilityBus) {
    EXPECT_EQ(AtSpiFocusProbe().focusedElement(), unknown);
}

} // namespace
} // namespace sorvel
