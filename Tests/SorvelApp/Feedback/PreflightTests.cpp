/*
 * Drives the accessibility and input monitoring preflights through grants, losses, stops and
 * destruction without real permissions or real time. The permission checks are lambdas over test
 * variables, and polling sleeps on a ManualSleep, so one call of its advance lets each waiting
 * poll take one step. Activation of the application is imitated by emitting Qt's own signal. The
 * last test leaves the manual clock aside and examines the default sleep and its tie to an owner.
 */
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Feedback/AccessibilityPreflight.hpp"
#include "SorvelApp/Feedback/InputMonitoringPreflight.hpp"

#include <QCoro/QCoroSignal>
#include <QGuiApplication>
#include <QObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace sorvel {
namespace {

// A sleep that ends only when the test advances it; records every requested duration.
class ManualSleep : public QObject {
    Q_OBJECT
public:
    // The lambda is not a coroutine itself but passes this on as an argument, so a suspended wait
    // does not depend on the lambda still existing. It does depend on the ManualSleep, which must
    // be declared before the preflight that uses it.
    PreflightSleep sleep() {
        return [this](double seconds) -> QCoro::Task<> { return wait(this, seconds); };
    }
    // Ends every pending wait and returns once each waiter has run on to its next step.
    void advance() {
        // Taken before the signal, because waiters change both counters as they resume. With
        // resumed 1 and pending 1 the goal is 2, and it stays 2 even if the poll goes straight
        // into its next wait and pending is 1 again. With nothing pending the goal is already met.
        const int expected = resumed + pending;
        Q_EMIT advanced();
        EXPECT_TRUE(test::waitFor([&] { return resumed == expected; }));
    }
    // Waits that are suspended right now; resumed counts the ended ones and never falls.
    int pending = 0;
    int resumed = 0;
    // Keeps ended waits as well, so its size tells how many were ever started.
    std::vector<double> requested;

Q_SIGNALS:
    void advanced();

private:
    // Counts itself as pending before it suspends. The task runs at once up to that point, so a
    // test sees the wait as soon as the poll has started.
    static QCoro::Task<> wait(ManualSleep* self, double seconds) {
        self->requested.push_back(seconds);
        ++self->pending;
        co_await qCoro(self, &ManualSleep::advanced);
        --self->pending;
        ++self->resumed;
    }
};

// Emits only the signal and leaves the application's real state alone, so an observer has to go by
// the argument it receives.
void becomeActive() {
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
}

// Follows one preflight through waiting, grant, loss and stop. Here polling begins with monitoring
// itself, unlike input monitoring, which waits for a request.
TEST(PreflightTest, accessibilityPollsFromMonitoringUntilTrusted) {
    ManualSleep clock;
    bool trusted = false;
    int opened = 0;
    AccessibilityPreflight preflight({.trustedCheck = [&] { return trusted; },
                                      .openAccessibilitySettings = [&] { ++opened; },
                                      .pollInterval = 2.0,
                                      .pollSleep = clock.sleep()});
    QSignalSpy changed(&preflight, &AccessibilityPreflight::stateChanged);
    EXPECT_EQ(preflight.state(), AccessibilityPreflightState::needsGrant);

    preflight.startMonitoring();
    // A second start must add neither a poll nor a wait: the list below holds the single 2.0 of
    // the first.
    preflight.startMonitoring();
    EXPECT_TRUE(preflight.isPolling());
    EXPECT_EQ(clock.requested, std::vector<double>{2.0});

    clock.advance(); // still untrusted: another wait
    EXPECT_EQ(clock.pending, 1);
    EXPECT_EQ(clock.requested.size(), 2u);

    preflight.requestAccessAndDeepLink();
    preflight.requestAccessAndDeepLink();
    EXPECT_EQ(opened, 2) << "every request opens the settings page";
    EXPECT_EQ(clock.pending, 1) << "one poll task only";

    trusted = true;
    // isTrusted asks the check directly, while state changes only when a poll or an activation
    // refreshes it, so the two may differ in between.
    EXPECT_TRUE(preflight.isTrusted()) << "the live answer before any refresh";
    EXPECT_EQ(preflight.state(), AccessibilityPreflightState::needsGrant);
    clock.advance();
    EXPECT_EQ(preflight.state(), AccessibilityPreflightState::ready);
    // Only the change to ready was signalled; the earlier poll that found no trust changed nothing
    // and stayed silent.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(preflight.isPolling());
    EXPECT_EQ(clock.pending, 0);

    // Revoked while running: the next activation notices and polling starts again.
    trusted = false;
    becomeActive();
    EXPECT_EQ(preflight.state(), AccessibilityPreflightState::needsGrant);
    EXPECT_TRUE(preflight.isPolling());
    EXPECT_EQ(clock.pending, 1);

    // Stopping does not wake the suspended wait. It resumes with the next advance, finds itself
    // stopped and does not sleep again.
    preflight.stopMonitoring();
    clock.advance();
    EXPECT_FALSE(preflight.isPolling());
    EXPECT_EQ(clock.pending, 0) << "a stopped poll ends at its next step";
}

// Two starts must connect only one observer, which shows in the number of checks per activation.
TEST(PreflightTest, accessibilityActivationChecksAgainOnce) {
    ManualSleep clock;
    int checks = 0;
    AccessibilityPreflight preflight({.trustedCheck =
                                          [&] {
                                              ++checks;
                                              return true;
                                          },
                                      .openAccessibilitySettings = [] {},
                                      .pollSleep = clock.sleep()});
    preflight.startMonitoring();
    preflight.startMonitoring();
    EXPECT_FALSE(preflight.isPolling()) << "trusted: nothing to poll";
    // Starting already runs the check, so only the difference after the activation counts.
    const int before = checks;
    becomeActive();
    EXPECT_EQ(checks, before + 1) << "one observer, one check";
    // Losing focus is no reason to check, so the count stays.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(checks, before + 1);
}

// A preflight wired to plain variables. The order of members matters: preflight comes last, so
// what its callbacks and its sleep refer to is built before it and destroyed after it.
struct InputFixture {
    ManualSleep clock;
    bool granted = false;
    // Chooses whether the request itself brings the grant, as with a system that answers at once,
    // or leaves it open until a test sets granted.
    bool grantOnRequest = false;
    int opened = 0;
    std::vector<InputMonitoringPreflightState> announced;
    InputMonitoringPreflight preflight{{.accessCheck = [this] { return granted; },
                                        .accessRequest =
                                            [this] {
                                                if (grantOnRequest)
                                                    granted = true;
                                                return granted;
                                            },
                                        .settingsOpener = [this] { ++opened; },
                                        .pollInterval = 2.0,
                                        .pollSleep = clock.sleep()}};
    // The callback is set after the preflight is built, so announced holds changes only and not
    // the first state.
    InputFixture() {
        preflight.setOnStateChange(
            [this](InputMonitoringPreflightState state) { announced.push_back(state); });
    }
};

// Monitoring alone asks nobody and polls nothing; the request opens the settings and starts the
// poll, which runs until the grant is found.
TEST(PreflightTest, inputMonitoringPollsOnlyAfterARequest) {
    InputFixture f;
    f.preflight.startMonitoring();
    EXPECT_EQ(f.preflight.state(), InputMonitoringPreflightState::needsGrant);
    EXPECT_FALSE(f.preflight.isPolling());
    EXPECT_TRUE(f.clock.requested.empty());

    f.preflight.requestAccessAndDeepLink();
    EXPECT_TRUE(f.preflight.awaitingGrant());
    EXPECT_EQ(f.opened, 1);
    EXPECT_EQ(f.clock.pending, 1);
    f.preflight.requestAccessAndDeepLink();
    EXPECT_EQ(f.clock.pending, 1) << "one poll task only";

    // Still without a grant, this step ends in another wait; only the next one finds the
    // permission.
    f.clock.advance();
    EXPECT_EQ(f.clock.pending, 1);
    f.granted = true;
    f.clock.advance();
    EXPECT_EQ(f.preflight.state(), InputMonitoringPreflightState::ready);
    EXPECT_FALSE(f.preflight.awaitingGrant());
    EXPECT_FALSE(f.preflight.isPolling());
    EXPECT_EQ(f.announced, std::vector{InputMonitoringPreflightState::ready});

    // Lost again and noticed on activation, announced once; no polling without a request.
    f.granted = false;
    // The first activation finds the loss and announces it, the second finds the same state and
    // says nothing. The grant had ended the earlier request, so no poll starts.
    becomeActive();
    becomeActive();
    EXPECT_EQ(f.announced, (std::vector{InputMonitoringPreflightState::ready,
                                        InputMonitoringPreflightState::needsGrant}));
    EXPECT_FALSE(f.preflight.isPolling());
}

// When the request succeeds directly, ready is announced and there is nothing to open or wait for.
TEST(PreflightTest, inputMonitoringGrantedAtOnceOpensNothing) {
    InputFixture f;
    f.grantOnRequest = true;
    f.preflight.requestAccessAndDeepLink();
    EXPECT_FALSE(f.preflight.awaitingGrant());
    EXPECT_EQ(f.opened, 0);
    EXPECT_FALSE(f.preflight.isPolling());
    EXPECT_EQ(f.announced, std::vector{InputMonitoringPreflightState::ready});
}

// The grant is given only after the stop. If the waking poll still checked, it would find the
// grant and announce ready.
TEST(PreflightTest, inputMonitoringStopEndsTheWait) {
    InputFixture f;
    f.preflight.requestAccessAndDeepLink();
    ASSERT_TRUE(f.preflight.isPolling());
    f.preflight.stopMonitoring();
    EXPECT_FALSE(f.preflight.awaitingGrant());
    f.granted = true;
    f.clock.advance();
    EXPECT_EQ(f.clock.pending, 0);
    EXPECT_TRUE(f.announced.empty()) << "a stopped poll checks nothing more";
}

// The clock outlives the preflight, so a wait may still be suspended when its preflight is gone.
// Waking it must neither call the check again nor start another wait.
TEST(PreflightTest, aDiscardedPreflightStopsPolling) {
    ManualSleep clock;
    int checks = 0;
    {
        AccessibilityPreflight preflight({.trustedCheck =
                                              [&] {
                                                  ++checks;
                                                  return false;
                                              },
                                          .openAccessibilitySettings = [] {},
                                          .pollSleep = clock.sleep()});
        preflight.startMonitoring();
        ASSERT_EQ(clock.pending, 1);
    }
    const int before = checks;
    clock.advance();
    EXPECT_EQ(checks, before);
    EXPECT_EQ(clock.pending, 0);
}

// Takes the sleep by value, so the function lives in the coroutine's own frame for as long as it
// waits.
QCoro::Task<> sleepThenMark(PreflightSleep sleep, double seconds, bool* finished) {
    co_await sleep(seconds);
    *finished = true;
}

// The default sleep bound to an owner ends on its timer while the owner lives, at once when the
// owner goes during the wait, and not at all for an owner already gone: a loop sleeping for a
// destroyed object must not stay suspended on a timer nobody will see fire.
TEST(PreflightSleepTestHeadless, anOwnedWaitEndsOnItsTimerOrWithItsOwner) {
    enum class Owner { kept, destroyedDuringTheWait, destroyedBeforeTheWait };
    struct Case {
        const char* name;
        Owner owner;
        double seconds;
    };
    // An hour is far beyond the test's patience, so in the last two cases only the owner's end can
    // finish the wait.
    const Case cases[] = {
        {"kept", Owner::kept, 0.05},
        {"destroyed during the wait", Owner::destroyedDuringTheWait, 3600},
        {"destroyed before the wait", Owner::destroyedBeforeTheWait, 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owner = std::make_unique<QObject>();
        // Made while the owner still lives in all three cases; the third then uses it after the
        // owner is gone.
        const PreflightSleep sleep = defaultPreflightSleep(owner.get());
        if (c.owner == Owner::destroyedBeforeTheWait)
            owner.reset();
        bool finished = false;
        // Runs at once to its first suspension, so a wait that is refused has set finished before
        // this line is over.
        QCoro::Task<> running = sleepThenMark(sleep, c.seconds, &finished);
        switch (c.owner) {
        case Owner::kept:
            EXPECT_FALSE(finished) << "the timer has not fired yet";
            EXPECT_TRUE(test::waitFor([&] { return finished; }));
            break;
        case Owner::destroyedDuringTheWait:
            EXPECT_FALSE(finished);
            // The check follows with no event loop in between, so the wait has to end within the
            // owner's destruction.
            owner.reset();
            EXPECT_TRUE(finished) << "the wait ends with its owner, without the event loop";
            break;
        case Owner::destroyedBeforeTheWait:
            EXPECT_TRUE(finished);
            break;
        }
    }
}

} // namespace
} // namespace sorvel

#include "PreflightTests.moc"
