// The inserter with the system's probe and keystroke: another process's focused line edit gets
// the text through AT-SPI, XTest and the X clipboard, and the user's clipboard comes back.
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Dictation/CursorTextInserter.hpp"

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

namespace sorvel {
namespace {

// Not a test of its own: the target window the cases below start as a second process of this
// program. It focuses the control named by SORVEL_TARGET_WINDOW and prints "ready", then every
// text its line edit gets, one per line.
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

class CursorTextInserterWithAccessibility : public ::testing::Test {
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
    EXPECT_TRUE(inserter.insert("hello from dictation", plan, true));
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
        InsertionPlan::clipboardOnly(InsertionPlan::ClipboardOnlyReason::noEditableFocus), true));
    EXPECT_EQ(clipboard.text(), "for the button");

    m_window.kill();
    m_window.waitForFinished();
    m_output.clear();
    startWindow("passwordField");
    ASSERT_TRUE(clipboardOnly(InsertionPlan::ClipboardOnlyReason::secureInput));
}

} // namespace
} // namespace sorvel
