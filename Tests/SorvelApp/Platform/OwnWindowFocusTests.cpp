// What the focused widget of this program's own windows takes, from Qt's input-method answers.
#include "SorvelApp/Platform/OwnWindowFocus.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace sorvel {
namespace {

struct WidgetCase {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
    FocusedElement expected;
};

void PrintTo(const WidgetCase& value, std::ostream* out) {
    *out << value.name;
}

class OwnWindowFocusHeadless : public ::testing::TestWithParam<WidgetCase> {};

TEST_P(OwnWindowFocusHeadless, TellsWhatTheFocusedWidgetTakes) {
    const std::unique_ptr<QWidget> widget = GetParam().make();
    EXPECT_EQ(OwnWindowFocus::classify(widget.get()), GetParam().expected);
}

const FocusedElement text{.editability = FocusEditability::editable};
const FocusedElement secret{.editability = FocusEditability::editable, .secureInput = true};
const FocusedElement noText{.editability = FocusEditability::notEditable};

template <typename Widget> std::unique_ptr<QWidget> make(std::function<void(Widget&)> set = {}) {
    auto widget = std::make_unique<Widget>();
    if (set)
        set(*widget);
    return widget;
}

INSTANTIATE_TEST_SUITE_P(
    Widgets, OwnWindowFocusHeadless,
    ::testing::Values(
        WidgetCase{"a line edit", [] { return make<QLineEdit>(); }, text},
        WidgetCase{"a password field",
                   [] {
                       return make<QLineEdit>(
                           [](QLineEdit& edit) { edit.setEchoMode(QLineEdit::Password); });
                   },
                   secret},
        WidgetCase{"a read-only line edit",
                   [] { return make<QLineEdit>([](QLineEdit& edit) { edit.setReadOnly(true); }); },
                   noText},
        WidgetCase{"a text area", [] { return make<QPlainTextEdit>(); }, text},
        WidgetCase{"a read-only text area",
                   [] {
                       return make<QPlainTextEdit>(
                           [](QPlainTextEdit& edit) { edit.setReadOnly(true); });
                   },
                   noText},
        WidgetCase{"an editable combo box",
                   [] { return make<QComboBox>([](QComboBox& box) { box.setEditable(true); }); },
                   text},
        WidgetCase{"a spin box", [] { return make<QSpinBox>(); }, text},
        WidgetCase{"a button", [] { return make<QPushButton>(); }, noText},
        WidgetCase{"a label", [] { return make<QLabel>(); }, noText},
        WidgetCase{"nothing focused", [] { return std::unique_ptr<QWidget>(); }, noText}));

} // namespace
} // namespace sorvel
