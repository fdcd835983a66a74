// The helpers every application test uses: waiting on the event loop, awaiting a coroutine and
// finding widgets by their object names.
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <stdexcept>

namespace sorvel::test {
namespace {

TEST(QtTestHelpers, WaitForDeliversEventsUntilTheConditionHolds) {
    bool fired = false;
    // Fires only if waitFor runs the event loop; a wait that merely slept would never see the flag
    // set.
    QTimer::singleShot(20, [&] { fired = true; });
    EXPECT_TRUE(waitFor([&] { return fired; }));
    // A condition that never holds must end in false after the given limit, here 30 ms.
    EXPECT_FALSE(waitFor([] { return false; }, std::chrono::milliseconds(30)));
}

// The timer lives in the coroutine's frame, so it survives the suspension at co_await.
QCoro::Task<int> afterTimer(int value) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(10);
    co_await timer;
    co_return value;
}

// Throws after a suspension, so the exception has to travel through the task to whoever awaits it.
QCoro::Task<int> failing() {
    co_await afterTimer(0);
    throw std::logic_error("inner");
}

// Does not own the timer, which has to outlive the coroutine.
QCoro::Task<> never(QTimer* idle) {
    co_await nextTimeout(*idle);
}

TEST(QtTestHelpers, AwaitTaskReturnsRethrowsAndTimesOut) {
    EXPECT_EQ(awaitTask(afterTimer(7)), 7);
    EXPECT_THROW(awaitTask(failing()), std::logic_error);
    QTimer idle; // never started, so the coroutine never finishes
    EXPECT_THROW(awaitTask(never(&idle), std::chrono::milliseconds(30)), AwaitTimeout);
}

TEST(QtTestHelpers, FindsOneWidgetByObjectName) {
    QWidget window;
    window.setObjectName(QStringLiteral("window"));
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton(QStringLiteral("Start"));
    button->setObjectName(QStringLiteral("startButton"));
    layout->addWidget(button);
    // Two labels with one name, to make a lookup by it ambiguous.
    for (int i = 0; i < 2; ++i) {
        auto* label = new QLabel(QStringLiteral("twin"));
        label->setObjectName(QStringLiteral("twin"));
        layout->addWidget(label);
    }
    window.show();

    // Compares addresses, so it must be the very widget and not a similar one.
    EXPECT_EQ(&findByName<QPushButton>(window, QStringLiteral("startButton")), button);
    EXPECT_EQ(&findWidgetByName<QPushButton>(QStringLiteral("startButton")), button);
    EXPECT_EQ(&findWidgetByName<QWidget>(QStringLiteral("window")), &window);
    // The name exists but belongs to a button, so the type has to match too. Two matches, or none,
    // throw as well instead of giving the first or a null.
    EXPECT_THROW(findByName<QLabel>(window, QStringLiteral("startButton")), WidgetLookupError);
    EXPECT_THROW(findByName<QLabel>(window, QStringLiteral("twin")), WidgetLookupError);
    EXPECT_THROW(findWidgetByName<QLabel>(QStringLiteral("missing")), WidgetLookupError);
}

} // namespace
} // namespace sorvel::test
