/*
 * Checks how a window router ties an id to a factory and to at most one open window. A first open
 * runs the factory, a second one finds the window still there, and after a close the next open
 * runs the factory again. The fixture registers a factory for "main" that counts its runs and
 * collects the router's log lines, so the cases can judge by window pointers, by that count and by
 * the log. The windows are bare widgets.
 */
#include "SorvelApp/WindowRouter.hpp"

#include "AppSupport/QtWaiting.hpp"

#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>
#include <QWidget>

namespace sorvel {
namespace {

class WindowRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        windows.registerWindow(QStringLiteral("main"), [this]() -> std::unique_ptr<QWidget> {
            ++built;
            auto window = std::make_unique<QWidget>();
            window->setObjectName(QStringLiteral("testMainWindow"));
            return window;
        });
    }

    // Declared ahead of the router, so it is constructed first and destroyed last: a line logged
    // while the router goes away still finds a live vector.
    std::vector<std::string> log;
    WindowRouter windows{[this](const std::string& line) { log.push_back(line); }};
    int built = 0;
};

TEST_F(WindowRouterTest, OpenBuildsOnceAndThenRaisesTheSameWindow) {
    QSignalSpy created(&windows, &WindowRouter::windowCreated);
    EXPECT_FALSE(windows.hasVisibleWindows());
    ASSERT_TRUE(windows.open(QStringLiteral("main")));
    QWidget* first = windows.openWindow(QStringLiteral("main"));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(windows.hasVisibleWindows());
    ASSERT_TRUE(windows.open(QStringLiteral("main")));
    EXPECT_EQ(windows.openWindow(QStringLiteral("main")), first);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(created.count(), 1);
}

TEST_F(WindowRouterTest, AClosedWindowIsDestroyedAndAReopenedOneIsANewObject) {
    ASSERT_TRUE(windows.open(QStringLiteral("main")));
    // A QPointer turns null when its widget is deleted, so the case can watch the deletion without
    // holding a dangling pointer.
    QPointer<QWidget> first = windows.openWindow(QStringLiteral("main"));
    ASSERT_TRUE(first);
    first->close();
    EXPECT_EQ(windows.openWindow(QStringLiteral("main")), nullptr);
    EXPECT_FALSE(windows.hasVisibleWindows());

    // Reopened before the closed one is deleted: still a new window.
    ASSERT_TRUE(windows.open(QStringLiteral("main")));
    QWidget* second = windows.openWindow(QStringLiteral("main"));
    // If the first window were already gone, data() would be null and this would pass trivially.
    // The build count of 2 is the firm proof of a second window.
    EXPECT_NE(second, first.data());
    EXPECT_EQ(built, 2);
    EXPECT_TRUE(test::waitFor([&] { return first.isNull(); }));
    // The late deletion of the first window must not clear the entry that now belongs to the
    // second one under the same id.
    EXPECT_EQ(windows.openWindow(QStringLiteral("main")), second);

    windows.close(QStringLiteral("main"));
    EXPECT_EQ(windows.openWindow(QStringLiteral("main")), nullptr);
}

TEST_F(WindowRouterTest, AnIdWithoutFactoryIsLoggedOnceAndOpensNothing) {
    for (const char* id : {"settings", "onboarding", "privacy-information", "panel"}) {
        EXPECT_FALSE(windows.hasFactory(QString::fromLatin1(id)));
        EXPECT_FALSE(windows.open(QString::fromLatin1(id)));
        EXPECT_FALSE(windows.open(QString::fromLatin1(id)));
    }
    // Four ids opened twice make eight refused opens but four lines, one for each id in the order
    // of first use, so index 3 is "panel". Asking hasFactory adds no line.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "[WindowRouter] No window is registered for \"settings\"");
    EXPECT_EQ(log[3], "[WindowRouter] No window is registered for \"panel\"");
}

TEST_F(WindowRouterTest, ALaterRegistrationIsUsedForTheNextWindow) {
    windows.registerWindow(QStringLiteral("panel"), [] {
        auto window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("first"));
        return window;
    });
    ASSERT_TRUE(windows.open(QStringLiteral("panel")));
    windows.registerWindow(QStringLiteral("panel"), [] {
        auto window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("second"));
        return window;
    });
    // Replacing the factory leaves the open window alone; the new one takes effect after the
    // close.
    EXPECT_EQ(windows.openWindow(QStringLiteral("panel"))->objectName(), QStringLiteral("first"));
    windows.close(QStringLiteral("panel"));
    ASSERT_TRUE(windows.open(QStringLiteral("panel")));
    EXPECT_EQ(windows.openWindow(QStringLiteral("panel"))->objectName(), QStringLiteral("second"));
}

} // namespace
} // namespace sorvel
