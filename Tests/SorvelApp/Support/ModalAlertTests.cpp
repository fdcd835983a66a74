/*
 * Opens a three-button question over a shown window and checks the box that results and the number
 * its callback receives. question() builds the request, OpenQuestion opens it and gathers the
 * answers, and the tests reach the box and its buttons by object name. Opening does not block, so
 * a test acts on the box, waits in closed() until it is destroyed, and then reads the answers.
 */
#include "SorvelApp/Support/ModalAlert.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <vector>

namespace sorvel {
namespace {

using test::findByName;
using test::waitFor;

// A button is answered by its position in this list: 0 throws away, 1 saves first, 2 cancels. The
// expected numbers in the tests depend on this order, as does defaultIndex 1, which makes "Save
// first" the default.
ModalAlert::Request question(std::optional<int> dismissedIndex) {
    return {.objectName = QStringLiteral("testQuestion"),
            .messageText = QStringLiteral("Throw the draft away?"),
            .informativeText = QStringLiteral("It was never saved."),
            .buttons = {{.text = QStringLiteral("Throw away"),
                         .objectName = QStringLiteral("throwAwayButton"),
                         .role = QMessageBox::DestructiveRole},
                        {.text = QStringLiteral("Save first"),
                         .objectName = QStringLiteral("saveFirstButton"),
                         .role = QMessageBox::AcceptRole},
                        {.objectName = QStringLiteral("cancelButton"),
                         .standard = QMessageBox::Cancel}},
            .dismissedIndex = dismissedIndex,
            .defaultIndex = 1,
            .title = QStringLiteral("Draft"),
            .icon = QMessageBox::Question};
}

// Opens the question over a shown window; collects every answer it gives.
struct OpenQuestion {
    QWidget window;
    std::vector<int> answers;
    // Becomes null by itself when Qt deletes the box, which is what closed() waits for.
    QPointer<QMessageBox> box;

    explicit OpenQuestion(std::optional<int> dismissedIndex) {
        window.setObjectName(QStringLiteral("questionParent"));
        window.resize(400, 300);
        window.show();
        // The callback keeps a pointer to this object, so an OpenQuestion must stay where it was
        // built while its box is open.
        box = ModalAlert::open(question(dismissedIndex), &window,
                               [this](int index) { answers.push_back(index); });
    }

    bool closed() {
        return waitFor([&] { return box.isNull(); });
    }
};

TEST(ModalAlertTest, OpenReturnsAtOnceWithTheRequestedBox) {
    OpenQuestion open(std::nullopt);
    ASSERT_NE(open.box, nullptr);
    // No answer yet shows that open() came back without waiting for the user.
    EXPECT_TRUE(open.answers.empty());
    auto& box = findByName<QMessageBox>(open.window, "testQuestion");
    EXPECT_EQ(&box, open.box.data());
    EXPECT_TRUE(waitFor([&] { return box.isVisible(); }));
    EXPECT_EQ(box.windowModality(), Qt::WindowModal);
    EXPECT_EQ(box.text(), "Throw the draft away?");
    EXPECT_EQ(box.informativeText(), "It was never saved.");
    EXPECT_EQ(box.windowTitle(), "Draft");
    EXPECT_EQ(box.icon(), QMessageBox::Question);
    auto& throwAway = findByName<QPushButton>(box, "throwAwayButton");
    auto& saveFirst = findByName<QPushButton>(box, "saveFirstButton");
    auto& cancel = findByName<QPushButton>(box, "cancelButton");
    EXPECT_EQ(box.buttonRole(&throwAway), QMessageBox::DestructiveRole);
    EXPECT_EQ(box.buttonRole(&saveFirst), QMessageBox::AcceptRole);
    // The request gave Cancel no role; this one comes with the standard button.
    EXPECT_EQ(box.buttonRole(&cancel), QMessageBox::RejectRole);
    EXPECT_EQ(box.standardButton(&cancel), QMessageBox::Cancel);
    EXPECT_EQ(box.defaultButton(), &saveFirst);
}

TEST(ModalAlertTest, TheCallbackGetsTheChosenButtonOnceAndTheBoxGoes) {
    const std::vector<std::pair<const char*, int>> rows = {
        {"throwAwayButton", 0}, {"saveFirstButton", 1}, {"cancelButton", 2}};
    for (const auto& [button, index] : rows) {
        SCOPED_TRACE(button);
        OpenQuestion open(2);
        findByName<QPushButton>(open.window, QString::fromLatin1(button)).click();
        ASSERT_TRUE(open.closed());
        // Comparing the whole list also catches a second call with the same index.
        EXPECT_EQ(open.answers, std::vector<int>{index});
    }
}

TEST(ModalAlertTest, ClosingWithoutAButtonAnswersTheDismissedIndex) {
    // Escape chooses the dismissed button; a box closed by the program chooses none.
    struct Row {
        std::optional<int> dismissedIndex;
        bool escapeKey;
        int answer;
    };
    // Dismissed index 0 shows that Escape follows the request even to "Throw away", though the box
    // has a Cancel button. Without a dismissed index, reject() answers -1, which matches no
    // button.
    for (const Row& row : {Row{2, true, 2}, Row{0, true, 0}, Row{std::nullopt, false, -1}}) {
        SCOPED_TRACE(row.answer);
        OpenQuestion open(row.dismissedIndex);
        auto& box = findByName<QMessageBox>(open.window, "testQuestion");
        ASSERT_TRUE(waitFor([&] { return box.isVisible(); }));
        if (row.escapeKey)
            QTest::keyClick(&box, Qt::Key_Escape);
        else
            box.reject();
        ASSERT_TRUE(open.closed());
        EXPECT_EQ(open.answers, std::vector<int>{row.answer});
    }
}

} // namespace
} // namespace sorvel
