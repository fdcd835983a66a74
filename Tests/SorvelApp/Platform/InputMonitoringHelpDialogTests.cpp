// The input-group help dialog, driven offscreen: its texts, the selectable command, and the
// copy button putting exactly the command on the clipboard.
#include "AppSupport/WidgetLookup.hpp"
#include "SorvelApp/Platform/InputMonitoringHelpDialog.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace sorvel::test {
namespace {

TEST(InputMonitoringHelpDialogTest, ShowsTheInputGroupCommandAndItsTexts) {
    InputMonitoringHelpDialog dialog;
    dialog.show();

    EXPECT_EQ(dialog.windowTitle(), "Input Monitoring");
    EXPECT_EQ(findByName<QLabel>(dialog, "inputMonitoringExplanation").text(),
              "Sorvel reads the Fn key from your keyboard's input device. Add yourself to the "
              "input group, then log out and back in:");
    auto& command = findByName<QLineEdit>(dialog, "inputMonitoringCommand");
    EXPECT_EQ(command.text(), "sudo usermod -aG input $USER");
    EXPECT_TRUE(command.isReadOnly());
    command.selectAll();
    EXPECT_EQ(command.selectedText(), "sudo usermod -aG input $USER");
    EXPECT_EQ(findByName<QPushButton>(dialog, "copyCommandButton").text(), "Copy command");
    EXPECT_EQ(findByName<QPushButton>(dialog, "closeButton").text(), "Close");
}

TEST(InputMonitoringHelpDialogTest, CopyCommandPutsExactlyTheCommandOnTheClipboard) {
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    InputMonitoringHelpDialog dialog;
    dialog.show();

    QTest::mouseClick(&findByName<QPushButton>(dialog, "copyCommandButton"), Qt::LeftButton);

    EXPECT_EQ(QGuiApplication::clipboard()->text(), "sudo usermod -aG input $USER");
    EXPECT_TRUE(dialog.isVisible());
}

TEST(InputMonitoringHelpDialogTest, CloseHidesTheDialog) {
    InputMonitoringHelpDialog dialog;
    dialog.show();
    QTest::mouseClick(&findByName<QPushButton>(dialog, "closeButton"), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(InputMonitoringHelpDialogTest, Screenshot) {
    InputMonitoringHelpDialog dialog;
    dialog.show();
    dialog.adjustSize();
    // Every text must fit: the explanation wraps, the command is shown whole.
    auto& command = findByName<QLineEdit>(dialog, "inputMonitoringCommand");
    EXPECT_GE(command.contentsRect().width(),
              command.fontMetrics().horizontalAdvance(command.text()));
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(dialog.grab().save(folder + "/InputMonitoringHelpDialog.png"));
}

} // namespace
} // namespace sorvel::test
