// Classification of the focused element by role and settability, and the probe's answer when
// there is no accessibility bus to ask.
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Platform/AtSpiFocusProbe.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <string>
#include <utility>

// Only the role constants; they need no GLib.
#include <at-spi-2.0/atspi/atspi-constants.h>
#include <gtest/gtest.h>

namespace sorvel {
namespace {

// Checks how the probe judges the focused control, first as a plain function over a table of
// roles, then over the real accessibility bus. The table rows call the static classify without any
// probe or window. For the bus cases this program starts itself again with a variable naming one
// control; the child focuses that control and prints "ready", and only then does the parent ask.
// Because the focus reaches the bus with a delay, the parent polls until the expected answer
// shows, then ends the child.
struct ClassifyCase {
    const char* name;
    std::optional<int> role;
    bool settable;
    // When true, settable carries no weight: the rows that set both expect the same answer as the
    // same role without them.
    bool queryFailed;
    FocusedElement expected;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClassifyCase.
void PrintTo(const ClassifyCase& value, std::ostream* out) {
    *out << value.name;
}

constexpr FocusedElement editable{.editability = FocusEditability::editable};
constexpr FocusedElement notEditable{.editability = FocusEditability::notEditable};
// Default-constructed on purpose: an element nobody has filled in has to compare equal to "cannot
// tell".
constexpr FocusedElement unknown{};

class AtSpiFocusClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(AtSpiFocusClassifyTest, DecidesFromRoleAndSettability) {
    const ClassifyCase& c = GetParam();
    EXPECT_EQ(AtSpiFocusProbe::classify(c.role, c.settable, c.queryFailed), c.expected) << c.name;
}

// Three outcomes are covered. A text role is editable even when the settable query failed
// ("text"); a non-text role such as a table is notEditable unless it is settable; a label, or no
// role at all, stays unknown unless something else decides.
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

// --- against the real AT-SPI bus, with another process holding the focus --------------------

// Not a test of its own: the focus window the cases below start as a second process of this
// program (the probe skips its own process). It focuses the control named by
// SORVEL_FOCUS_WINDOW, says "ready" and stays until it is ended.
TEST(FocusWindowProcess, ServeWhenStartedByTheProbeTests) {
    const QString control = qEnvironmentVariable("SORVEL_FOCUS_WINDOW");
    if (control.isEmpty())
        GTEST_SKIP() << "runs only as the focus window started by AtSpiFocusProbeWithAccessibility";
    QWidget window;
    window.setWindowTitle("Focus window");
    // The layout belongs to the window and hands it the controls added below, so the plain new
    // calls need no delete.
    auto* layout = new QVBoxLayout(&window);
    auto* line = new QLineEdit;
    // The object names are what findChild looks up, so they must match the control strings in the
    // FocusCase list.
    line->setObjectName("lineEdit");
    auto* password = new QLineEdit;
    password->setObjectName("passwordField");
    password->setEchoMode(QLineEdit::Password);
    auto* button = new QPushButton("Button");
    button->setObjectName("button");
    layout->addWidget(line);
    layout->addWidget(password);
    layout->addWidget(button);
    window.show();
    window.activateWindow();
    QWidget* target = window.findChild<QWidget*>(control);
    // An unknown name ends the child here without "ready"; the parent then sees it stop running.
    ASSERT_NE(target, nullptr) << control.toStdString();
    target->setFocus();
    ASSERT_TRUE(test::waitFor([&] { return window.isActiveWindow() && target->hasFocus(); }));
    std::printf("ready\n");
    // Standard output is a pipe here and so is buffered; without the flush "ready" would stay in
    // this process while it waits below.
    std::fflush(stdout);
    // The condition is never met, so this only keeps the window up. The limit ends a child whose
    // parent never killed it.
    test::waitFor([] { return false; }, std::chrono::minutes(5));
}

struct FocusCase {
    // Serves as object name, as value of the variable and as test name suffix, so it may hold only
    // letters, digits and underscores.
    const char* control;
    FocusedElement expected;
};

void PrintTo(const FocusCase& value, std::ostream* out) {
    *out << value.control;
}

class AtSpiFocusProbeWithAccessibility : public ::testing::TestWithParam<FocusCase> {};

TEST_P(AtSpiFocusProbeWithAccessibility, FindsTheFocusOfTheActiveApplication) {
    QProcess window;
    // The child needs the inherited display and bus settings, so one variable is added to a copy
    // of them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SORVEL_FOCUS_WINDOW", GetParam().control);
    window.setProcessEnvironment(environment);
    window.start(QCoreApplication::applicationFilePath(),
                 {"--gtest_filter=FocusWindowProcess.ServeWhenStartedByTheProbeTests"});
    // Also stops when the child has exited, so a failed start is reported at once instead of after
    // the full wait.
    ASSERT_TRUE(test::waitFor([&] {
        return window.readAllStandardOutput().contains("ready") ||
               window.state() == QProcess::NotRunning;
    }));
    ASSERT_EQ(window.state(), QProcess::Running) << window.readAllStandardError().toStdString();

    // The window reaches the bus a little after it is shown.
    FocusedElement found;
    const bool matched = test::waitFor([&] {
        found = AtSpiFocusProbe().focusedElement();
        return found == GetParam().expected;
    });
    // EXPECT rather than ASSERT, so that a mismatch still reaches the kill below and leaves no
    // window holding the focus for the next case.
    EXPECT_TRUE(matched) << "editability " << static_cast<int>(found.editability) << " secure "
                         << found.secureInput;
    window.kill();
    window.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(
    Controls, AtSpiFocusProbeWithAccessibility,
    ::testing::Values(FocusCase{"lineEdit", {.editability = FocusEditability::editable}},
                      FocusCase{"passwordField",
                                {.editability = FocusEditability::editable, .secureInput = true}},
                      FocusCase{"button", {.editability = FocusEditability::notEditable}}),
    [](const auto& info) { return std::string(info.param.control); });

} // namespace
} // namespace sorvel
