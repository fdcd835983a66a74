/*
 * Checks the floating indicator: what it shows, when a notice goes away, where it sits, and that
 * focus and clicks stay with the window below. Time is driven by hand: the panel is given a sleep
 * function whose waits end when a test releases them, so stale timers can be replayed in a fixed
 * order. Placement is checked as a plain calculation on invented screens, then once on a live X11
 * desktop driven by xdotool. The moc include at the end is required because a class with signals
 * is defined in this source file.
 */
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "SorvelApp/Feedback/AccessibilityPreflight.hpp"
#include "SorvelApp/Feedback/AccessibilityPromptView.hpp"
#include "SorvelApp/Feedback/ListeningIndicatorContent.hpp"
#include "SorvelApp/Feedback/ListeningIndicatorPanel.hpp"
#include "Support/ChildProcess.hpp"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace sorvel {
namespace {

// A notice-hide sleep that ends only when the test releases it, oldest first.
class NoticeClock : public QObject {
    Q_OBJECT
public:
    // The returned function holds a pointer to this clock, so the clock must outlive the panel
    // that uses it; tests declare it first. The lambda only forwards to a static coroutine, so a
    // suspended wait does not depend on the lambda's captures.
    PreflightSleep sleep() {
        return [this](double seconds) -> QCoro::Task<> { return wait(this, seconds); };
    }
    // Ends the oldest pending wait and returns once its waiter has run on.
    void releaseOldest() {
        // A failed ASSERT returns from this helper only; the calling test carries on with the
        // failure recorded.
        ASSERT_FALSE(tickets.empty());
        const int ticket = tickets.front();
        // Removed before the signal goes out, because code resumed by it may start a new wait and
        // append to this list.
        tickets.erase(tickets.begin());
        // Taken before the emit, since the waiter may finish inside the emit or later in the event
        // loop. Polling for the count covers both.
        const int expected = finished + 1;
        Q_EMIT released(ticket);
        EXPECT_TRUE(test::waitFor([&] { return finished == expected; }));
    }
    // Waits still pending, oldest first because each new one is appended.
    std::vector<int> tickets;
    // Each duration asked for, kept after release so a test can check it at the end.
    std::vector<double> requested;
    int finished = 0;

Q_SIGNALS:
    void released(int ticket);

private:
    // A static function with an explicit pointer: coroutine parameters are copied into its frame
    // and stay valid across suspensions. A QCoro task starts running at once, so the ticket is
    // registered by the time sleep returns and can be released straight away.
    static QCoro::Task<> wait(NoticeClock* self, double seconds) {
        self->requested.push_back(seconds);
        const int ticket = self->nextTicket++;
        self->tickets.push_back(ticket);
        // The signal wakes each pending wait, so each one compares numbers. With tickets 0 and 1
        // pending, releasing 0 wakes both; 1 finds no match and goes back to waiting.
        for (;;) {
            const int got = co_await qCoro(self, &NoticeClock::released);
            if (got == ticket)
                break;
        }
        ++self->finished;
    }
    // Only counts up, so a ticket is never reused within one clock.
    int nextTicket = 0;
};

// Throws instead of returning null so that callers can use a reference. GoogleTest reports the
// exception as a failure of the running test.
QWidget& panelOf(const ListeningIndicatorPanel& indicator) {
    QWidget* panel = indicator.panel();
    if (panel == nullptr)
        throw std::logic_error("the indicator has no panel yet");
    return *panel;
}

// Gives an empty string unless there is exactly one content widget, so content left behind by an
// earlier message shows up as a text mismatch.
QString shownText(const ListeningIndicatorPanel& indicator) {
    const auto contents = panelOf(indicator).findChildren<ListeningIndicatorContent*>();
    return contents.size() == 1 ? contents.front()->text() : QString();
}

// A notice's timer may hide the panel only if no other show or hide call came after that notice.
// Each row builds one such sequence and releases the waits in the order they were requested.
TEST(ListeningIndicatorTest, noticeHidesOnlyWhenNothingCameSince) {
    struct Step {
        const char* name;
        std::function<void(ListeningIndicatorPanel&, NoticeClock&)> run;
        bool visibleAfter;
        // Compared even when the panel ends up hidden, because hiding keeps the last content in
        // place.
        QString text;
    };
    const QString listening = QStringLiteral("Listening\u2026");
    // In the two-notice row the first release belongs to "First" and must change nothing; the
    // second belongs to "Second" and hides it. In the last row the wait from "Paused" outlives the
    // hide, so its release must not take down the pill shown afterwards.
    const Step cases[] = {
        {"notice, then listening: the stale hide leaves the pill",
         [](ListeningIndicatorPanel& p, NoticeClock& c) {
             p.showNotice(QStringLiteral("Copied"));
             p.showListening();
             c.releaseOldest();
         },
         true, listening},
        {"two notices: the first timer is stale, the second hides",
         [](ListeningIndicatorPanel& p, NoticeClock& c) {
             p.showNotice(QStringLiteral("First"));
             p.showNotice(QStringLiteral("Second"));
             c.releaseOldest();
             EXPECT_TRUE(panelOf(p).isVisible()) << "still the second notice";
             EXPECT_EQ(shownText(p), QStringLiteral("Second"));
             c.releaseOldest();
         },
         false, QStringLiteral("Second")},
        {"listening, then a notice: hidden after the notice's time",
         [](ListeningIndicatorPanel& p, NoticeClock& c) {
             p.showListening();
             p.showNotice(QStringLiteral("Inserted"));
             EXPECT_EQ(panelOf(p).size(), QSize(320, 56));
             c.releaseOldest();
         },
         false, QStringLiteral("Inserted")},
        {"hide during a notice: at once, and the timer does nothing later",
         [](ListeningIndicatorPanel& p, NoticeClock& c) {
             p.showNotice(QStringLiteral("Paused"));
             p.hide();
             EXPECT_FALSE(panelOf(p).isVisible());
             p.showListening();
             c.releaseOldest();
         },
         true, listening},
    };
    for (const Step& step : cases) {
        // New for each row, so tickets and recorded durations do not carry over, and declared
        // before the indicator that points to it.
        NoticeClock clock;
        ListeningIndicatorPanel indicator(clock.sleep());
        EXPECT_EQ(indicator.panel(), nullptr) << "no window before first use";
        step.run(indicator, clock);
        EXPECT_EQ(panelOf(indicator).isVisible(), step.visibleAfter) << step.name;
        EXPECT_EQ(shownText(indicator), step.text) << step.name;
        // Each row starts at least one notice, so this loop has something to check.
        for (double seconds : clock.requested)
            EXPECT_EQ(seconds, 3.0);
    }
}

// Covers the size and the window flags as requested from Qt. Whether the desktop honours them is
// checked in the X11 test below.
TEST(ListeningIndicatorTest, pillAndPanelFlags) {
    NoticeClock clock;
    ListeningIndicatorPanel indicator(clock.sleep());
    indicator.showListening();
    // Kept as a pointer so the end of the test can prove that hiding retains the same widget
    // instead of building a new one.
    QWidget* panel = &panelOf(indicator);
    EXPECT_EQ(panel->size(), QSize(160, 44));
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(panel->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    indicator.hide();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(indicator.panel(), panel) << "the panel is kept";
}

TEST(ListeningIndicatorTest, positionTable) {
    using Screen = ListeningIndicatorPanel::Screen;
    // The usable area differs from the frame on both screens, 30 pixels at the top here and 50 at
    // the bottom on the other, so using the frame for placement would give a different result.
    const Screen left{.frame = {0, 0, 1000, 800}, .available = {0, 30, 1000, 770}};
    const Screen right{.frame = {1000, 0, 1600, 1000}, .available = {1000, 0, 1600, 950}};
    // The height of 44 is what separates the lower edge from the top. The 138.6 and 171 subtracted
    // below are both 18 percent of the usable height, 770 and 950.
    const QSize pill(160, 44);
    struct Case {
        const char* name;
        QPoint cursor;
        // Order matters: the first entry is the fallback when the cursor is on no screen. The
        // point (500, 800) is one row past the left frame, whose last row is 799, so that case
        // reaches the left screen through the fallback. An empty list gives no position.
        QList<Screen> screens;
        std::optional<QPoint> expected;
    };
    // Left: centre x 500 - 80; lower edge 30 + 770 - 138.6 = 661.4, top 617.4 -> 617.
    // Right: centre x 1800 - 80; lower edge 950 - 171 = 779, top 735.
    const Case cases[] = {
        {"inside the first screen", {10, 10}, {left, right}, QPoint(420, 617)},
        {"on the second screen", {1500, 900}, {left, right}, QPoint(1720, 735)},
        {"on the second screen's left edge", {1000, 0}, {left, right}, QPoint(1720, 735)},
        {"the first screen's right edge belongs to the next",
         {999, 799},
         {left, right},
         QPoint(420, 617)},
        {"below the first screen's bottom edge", {500, 800}, {left, right}, QPoint(420, 617)},
        {"outside every screen: the primary", {-50, 3000}, {right, left}, QPoint(1720, 735)},
        {"no screen", {0, 0}, {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ListeningIndicatorPanel::position(c.cursor, c.screens, pill), c.expected)
            << c.name;
}

// Saves pictures for a person to look at. The clock is never released, so no notice can vanish
// before it is captured.
TEST(ListeningIndicatorTest, Screenshot) {
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    NoticeClock clock;
    ListeningIndicatorPanel indicator(clock.sleep());
    // Shown over a mid-grey page, as over another application's window.
    const auto grabOnGrey = [&](const QString& name) {
        QPixmap shot(panelOf(indicator).size());
        shot.fill(QColor(0x80, 0x80, 0x80));
        // Leaving out the window background flag keeps the grey fill visible wherever the content
        // does not paint.
        panelOf(indicator).render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_TRUE(shot.save(folder + "/" + name));
    };
    indicator.showListening();
    grabOnGrey("ListeningIndicator-pill.png");
    indicator.showNotice(QStringLiteral("Dictation is paused while this meeting finishes."));
    grabOnGrey("ListeningIndicator-notice.png");
    indicator.showNotice(QStringLiteral(
        "Text copied - paste manually. The focused field did not accept typed text, so the "
        "dictation waits on the clipboard."));
    // 56 is the height of a short notice, as the sequence test above expects.
    EXPECT_GT(panelOf(indicator).height(), 56) << "a long notice wraps instead of being cut";
    grabOnGrey("ListeningIndicator-long-notice.png");

    // The check below captures this by reference, so changing it later changes the answer without
    // building a new preflight.
    bool trusted = false;
    AccessibilityPreflight preflight(
        {.trustedCheck = [&] { return trusted; }, .openAccessibilitySettings = [] {}});
    AccessibilityPromptView prompt(&preflight);
    // The height of 10 is only a starting value; adjustSize fits the view to its content once it
    // is shown.
    prompt.resize(420, 10);
    prompt.show();
    prompt.adjustSize();
    EXPECT_TRUE(prompt.grab().save(folder + "/AccessibilityPromptView.png"));
    EXPECT_TRUE(test::findByName<QWidget>(prompt, "accessibilityPromptCard").isVisible());
    trusted = true;
    // Changing the variable notifies nobody, so the view is hidden and shown again to make it pick
    // up the new answer.
    prompt.hide();
    prompt.show();
    EXPECT_FALSE(test::findByName<QWidget>(prompt, "accessibilityPromptCard").isVisible())
        << "nothing once granted";
}

// The output is the window id in decimal with its line end left on, which is why the id it is
// compared with gets a newline appended.
std::string focusedWindow() {
    return test::runCommand("xdotool getwindowfocus").output;
}

// Needs a running X server and xdotool. The window below must own the focus before the indicator
// appears; otherwise the later focus comparisons would prove nothing.
TEST(ListeningIndicatorTestOnX11, neverTakesFocusAndLetsClicksThrough) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QLineEdit below;
    below.setObjectName(QStringLiteral("windowBelow"));
    // Fills the primary screen, so the pill lies over this window wherever it is placed there.
    below.setGeometry(screen->geometry());
    int presses = 0;
    QPoint pressedAt;
    struct PressCounter : QObject {
        int* presses;
        QPoint* at;
        // Returning false passes the event on, so the line edit still handles the press as usual.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MouseButtonPress) {
                ++*presses;
                *at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            }
            return false;
        }
    } counter;
    counter.presses = &presses;
    counter.at = &pressedAt;
    below.installEventFilter(&counter);
    below.show();
    below.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    const std::string belowId = std::to_string(below.winId()) + "\n";
    // Focus is granted by the window system some time after the request, so it is polled for
    // instead of being read once.
    ASSERT_TRUE(test::waitFor([&] { return focusedWindow() == belowId; }))
        << "the test window never got the focus";

    // The panel's place depends on the cursor, so the pointer is parked at a known point and Qt
    // must report it there before the pill is shown.
    ASSERT_EQ(test::runCommand("xdotool mousemove 200 200").exitCode, 0);
    ASSERT_TRUE(test::waitFor([&] { return QCursor::pos() == QPoint(200, 200); }));
    NoticeClock clock;
    ListeningIndicatorPanel indicator(clock.sleep());
    indicator.showListening();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panelOf(indicator)));
    // Read only after the window is exposed, so this is the place it really got, and it can be
    // compared with the calculated one.
    const QRect pill = panelOf(indicator).geometry();
    EXPECT_EQ(pill.topLeft(),
              ListeningIndicatorPanel::position(
                  {200, 200},
                  {{.frame = screen->geometry(), .available = screen->availableGeometry()}},
                  pill.size()));
    EXPECT_EQ(focusedWindow(), belowId);

    const QPoint centre = pill.center();
    ASSERT_EQ(test::runCommand("xdotool mousemove " + std::to_string(centre.x()) + " " +
                               std::to_string(centre.y()) + " click 1")
                  .exitCode,
              0);
    ASSERT_TRUE(test::waitFor([&] { return presses == 1; }))
        << "the click on the pill did not reach the window below";
    // The filter stores global coordinates, so they can be compared directly with the centre of
    // the pill.
    EXPECT_EQ(pressedAt, centre);
    EXPECT_EQ(focusedWindow(), belowId);
    // A click that passes through must not dismiss the pill either.
    EXPECT_TRUE(panelOf(indicator).isVisible());
}

} // namespace
} // namespace sorvel

#include "ListeningIndicatorTests.moc"
