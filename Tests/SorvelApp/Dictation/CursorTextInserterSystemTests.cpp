// The inserter with the system's probes and keystroke: another process's focused line edit
// gets the text through AT-SPI, XTest and the X clipboard, and the user's clipboard comes back;
// a real xterm gets it too, with and without the accessibility bus; with nothing to receive a
// keystroke, or a password field, nothing is pasted.
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/XtermTarget.hpp"
#include "SorvelApp/Dictation/CursorTextInserter.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace sorvel {
namespace {

// Not a test of its own: the target window the cases below start as a second process of this
// program. It focuses the control named by SORVEL_TARGET_WINDOW and prints "ready", then every
// text its line edit and its password field get, one per line.
TEST(TargetWindowProcess, ServeWhenStartedByTheInserterTests) {
    const QString control = qEnvironmentVariable("SORVEL_TARGET_WINDOW");
    if (control.isEmpty())
        GTEST_SKIP() << "runs only as the window started by CursorTextInserterWithAccessibility";
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* line = new QLineEdit;
    line->setObjectName("lineEdit");
    auto* password = new QLineEdit;
    password->setObjectName("passwordField");
    password->setEchoMode(QLineEdit::Password);
    auto* button = new QPushButton("Button");
    button->setObjectName("button");
    layout->addWidget(line);
    layout->addWidget(password);
    layout->addWidget(button);
    QObject::connect(line, &QLineEdit::textChanged, [](const QString& text) {
        std::printf("text:%s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    QObject::connect(password, &QLineEdit::textChanged, [](const QString& text) {
        std::printf("password:%s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    window.show();
    window.activateWindow();
    QWidget* target = window.findChild<QWidget*>(control);
    ASSERT_NE(target, nullptr);
    target->setFocus();
    ASSERT_TRUE(test::waitFor([&] { return window.isActiveWindow() && target->hasFocus(); }));
    std::printf("ready\n");
    std::fflush(stdout);
    test::waitFor([] { return false; }, std::chrono::minutes(5));
}

const QByteArray pngBytes = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");

// Other programs' windows to deliver into: the target window above, and an xterm running cat.
class TargetProcesses : public ::testing::Test {
protected:
    void startWindow(const char* control) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("SORVEL_TARGET_WINDOW", control);
        m_window.setProcessEnvironment(environment);
        m_window.start(QCoreApplication::applicationFilePath(),
                       {"--gtest_filter=TargetWindowProcess.ServeWhenStartedByTheInserterTests"});
        ASSERT_TRUE(test::waitFor([&] {
            m_output += m_window.readAllStandardOutput();
            return m_output.contains("ready\n") || m_window.state() == QProcess::NotRunning;
        }));
        ASSERT_EQ(m_window.state(), QProcess::Running);
    }

    void TearDown() override {
        m_window.kill();
        m_window.waitForFinished();
    }

    bool windowPrinted(const QByteArray& line) {
        return test::waitFor([&] {
            m_output += m_window.readAllStandardOutput();
            return m_output.contains(line + "\n");
        });
    }

    QProcess m_window;
    QByteArray m_output;
};

class CursorTextInserterWithAccessibility : public TargetProcesses {};

// The same deliveries on a desktop with the accessibility bus and on one without it.
class Delivery : public TargetProcesses {
protected:
    void startXterm() { ASSERT_TRUE(m_xterm.start()) << m_xterm.error(); }

    bool xtermGot(const std::string& text) {
        return test::waitFor([&] { return m_xterm.typed() == text; });
    }

    // xterm tells the bus nothing; its class says it pastes the selection on Shift+Insert.
    void xtermGetsTheText() {
        startXterm();
        CursorTextInserter inserter({.clipboard = *QApplication::clipboard()});
        const InsertionPlan plan = inserter.plan();
        EXPECT_EQ(plan, InsertionPlan::paste(InsertionPlan::PasteFocus::editable,
                                             PasteChord::shiftInsert));
        EXPECT_TRUE(inserter.insert("words for the terminal", plan));
        EXPECT_TRUE(xtermGot("words for the terminal")) << m_xterm.typed();
    }

    // The focused xterm closes and the pointer rests on the bare desktop: keystrokes reach
    // nobody, so the text waits on the clipboard and no paste is claimed.
    void nothingFocusedLeavesTheTextOnTheClipboard() {
        startXterm();
        m_xterm.stop();
        ASSERT_EQ(test::runCommand("xdotool mousemove 1200 1000").exitCode, 0);
        QClipboard& clipboard = *QApplication::clipboard();
        CursorTextInserter inserter({.clipboard = clipboard});
        InsertionPlan plan;
        ASSERT_TRUE(test::waitFor([&] {
            plan = inserter.plan();
            return !plan.isPaste();
        }));
        EXPECT_EQ(plan,
                  InsertionPlan::clipboardOnly(InsertionPlan::ClipboardOnlyReason::noPasteTarget));
        EXPECT_FALSE(inserter.insert("words for nobody", plan));
        EXPECT_EQ(clipboard.text(), "words for nobody");
        EXPECT_EQ(clipboard.text(QClipboard::Selection), "words for nobody");
    }

    test::TemporaryDirectory m_scratch{"terminal"};
    test::XtermTarget m_xterm{m_scratch / "typed"};
};

class DeliveryWithAccessibility : public Delivery {};
class DeliveryOnX11 : public Delivery {};

TEST_F(CursorTextInserterWithAccessibility, TheLineEditGetsTheTextAndTheClipboardComesBack) {
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-t", "image/png", "-i", "-quiet"});
    ASSERT_TRUE(xclip.waitForStarted());
    xclip.write(pngBytes);
    xclip.closeWriteChannel();
    QClipboard& clipboard = *QApplication::clipboard();
    ASSERT_TRUE(test::waitFor([&] {
        const QMimeData* data = clipboard.mimeData();
        return data != nullptr && data->formats().contains("image/png");
    }));
    startWindow("lineEdit");

    CursorTextInserter inserter({.clipboard = clipboard});
    InsertionPlan plan;
    ASSERT_TRUE(test::waitFor([&] {
        plan = inserter.plan();
        return plan == InsertionPlan::paste(InsertionPlan::PasteFocus::editable);
    }));
    EXPECT_TRUE(inserter.insert("hello from dictation", plan));
    inserter.scheduleClipboardRestore();
    EXPECT_TRUE(windowPrinted("text:hello from dictation")) << m_output.toStdString();

    // The restore comes 1.5 s later.
    EXPECT_TRUE(test::waitFor([&] {
        const QMimeData* data = clipboard.mimeData();
        return data != nullptr && data->data("image/png") == pngBytes;
    }));
}

TEST_F(CursorTextInserterWithAccessibility, AButtonAndAPasswordFieldOnlyGetTheClipboard) {
    QClipboard& clipboard = *QApplication::clipboard();
    CursorTextInserter inserter({.clipboard = clipboard});
    startWindow("button");
    const auto clipboardOnly = [&](InsertionPlan::ClipboardOnlyReason reason) {
        return test::waitFor(
            [&] { return inserter.plan() == InsertionPlan::clipboardOnly(reason); });
    };
    ASSERT_TRUE(clipboardOnly(InsertionPlan::ClipboardOnlyReason::noEditableFocus));
    EXPECT_FALSE(inserter.insert(
        "for the button",
        InsertionPlan::clipboardOnly(InsertionPlan::ClipboardOnlyReason::noEditableFocus)));
    EXPECT_EQ(clipboard.text(), "for the button");

    m_window.kill();
    m_window.waitForFinished();
    m_output.clear();
    startWindow("passwordField");
    ASSERT_TRUE(clipboardOnly(InsertionPlan::ClipboardOnlyReason::secureInput));
}

TEST_F(DeliveryWithAccessibility, AnXtermGetsTheTextOnShiftInsert) {
    xtermGetsTheText();
}

TEST_F(DeliveryOnX11, AnXtermGetsTheTextOnShiftInsert) {
    xtermGetsTheText();
}

TEST_F(DeliveryWithAccessibility, NothingFocusedLeavesTheTextOnTheClipboard) {
    nothingFocusedLeavesTheTextOnTheClipboard();
}

TEST_F(DeliveryOnX11, NothingFocusedLeavesTheTextOnTheClipboard) {
    nothingFocusedLeavesTheTextOnTheClipboard();
}

// Without the bus nothing says what the focus takes: the window still gets Ctrl+V.
TEST_F(DeliveryOnX11, ALineEditOfAnApplicationWithoutAccessibilityGetsTheText) {
    startWindow("lineEdit");
    CursorTextInserter inserter({.clipboard = *QApplication::clipboard()});
    const InsertionPlan plan = inserter.plan();
    EXPECT_EQ(plan, InsertionPlan::paste(InsertionPlan::PasteFocus::unknown));
    EXPECT_TRUE(inserter.insert("hello without accessibility", plan));
    EXPECT_TRUE(windowPrinted("text:hello without accessibility")) << m_output.toStdString();
}

// A password field the application reports gets no paste, and its text reaches neither the
// clipboard nor the selection.
TEST_F(DeliveryWithAccessibility, APasswordFieldGetsNothingAndTheClipboardKeepsItsText) {
    QClipboard& clipboard = *QApplication::clipboard();
    clipboard.setText("the user's words");
    clipboard.setText("the user's selection", QClipboard::Selection);
    startWindow("passwordField");
    CursorTextInserter inserter({.clipboard = clipboard});
    InsertionPlan plan;
    ASSERT_TRUE(test::waitFor([&] {
        plan = inserter.plan();
        return plan ==
               InsertionPlan::clipboardOnly(InsertionPlan::ClipboardOnlyReason::secureInput);
    }));
    EXPECT_FALSE(inserter.insert("hunter2", plan));
    // A key typed afterwards arrives after any paste would have: the field holds it alone.
    ASSERT_EQ(test::runCommand("xdotool type x").exitCode, 0);
    EXPECT_TRUE(windowPrinted("password:x")) << m_output.toStdString();
    EXPECT_FALSE(m_output.contains("hunter2")) << m_output.toStdString();
    EXPECT_EQ(clipboard.text(), "the user's words");
    EXPECT_EQ(clipboard.text(QClipboard::Selection), "the user's selection");
}

} // namespace
} // namespace sorvel
