/*
 * Tracks whether the accessibility permission is granted by re-running a check that can be
 * replaced through the configuration. Each refresh turns the answer into a state and hands it to
 * the change notification; while that state is needsGrant, a coroutine repeats the check after
 * every sleep. Monitoring also refreshes when the application becomes active. One poll id, zero
 * when no loop is current, ties these paths together: starting takes a new id, and stopping clears
 * it.
 */
#include "SorvelApp/Feedback/AccessibilityPreflight.hpp"

#include "SorvelApp/Platform/AccessibilityTrustProbe.hpp"
#include "SorvelApp/Platform/SystemSettingsOpener.hpp"
#include "SorvelApp/Support/ObservableProperty.hpp"

#include <QGuiApplication>
#include <QPointer>

namespace sorvel {

// Holds the preflight weakly, so destroying it during a sleep ends the loop at the next wake-up.
QCoro::Task<> accessibilityPollLoop(QPointer<AccessibilityPreflight> self, std::uint64_t taskId) {
    for (;;) {
        AccessibilityPreflight* preflight = self.data();
        if (preflight == nullptr)
            co_return;
        if (!preflight->pollShouldContinue(taskId)) {
            preflight->endPoll(taskId);
            co_return;
        }
        // This copy lives in the coroutine frame, so the callable survives the wait even if the
        // preflight and its configuration do not.
        PreflightSleep sleep = preflight->configuration_.pollSleep;
        co_await sleep(preflight->configuration_.pollInterval);
        preflight = self.data(); // the preflight may be gone after the wait
        if (preflight == nullptr)
            co_return;
        if (!preflight->pollAfterSleep(taskId)) {
            preflight->endPoll(taskId);
            co_return;
        }
    }
}

bool AccessibilityPreflight::pollShouldContinue(std::uint64_t taskId) const {
    return pollTaskId_ == taskId && state_ == AccessibilityPreflightState::needsGrant;
}

// The id is tested before refreshing, so a loop stopped during its sleep neither runs the check
// nor changes the state.
bool AccessibilityPreflight::pollAfterSleep(std::uint64_t taskId) {
    if (!pollShouldContinue(taskId))
        return false;
    refresh();
    return state_ != AccessibilityPreflightState::ready;
}

// Clears only its own id. If loop 1 is stopped while asleep and loop 2 starts, loop 1 wakes, finds
// 2 and leaves it, so loop 2 keeps running.
void AccessibilityPreflight::endPoll(std::uint64_t taskId) {
    if (pollTaskId_ == taskId)
        pollTaskId_ = 0;
}

AccessibilityPreflight::AccessibilityPreflight(Configuration configuration, QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)) {
    if (!configuration_.trustedCheck)
        configuration_.trustedCheck = [] { return AccessibilityTrustProbe::isTrusted(); };
    if (!configuration_.openAccessibilitySettings) {
        configuration_.openAccessibilitySettings = [] {
            SystemSettingsOpener().open(SystemSettingsPlace::accessibility);
        };
    }
    if (!configuration_.pollSleep)
        configuration_.pollSleep = defaultPreflightSleep(this);
    // Must follow the defaults above, because it already calls the check.
    state_ = accessibilityPreflightDecision(configuration_.trustedCheck());
}

AccessibilityPreflight::~AccessibilityPreflight() {
    stopMonitoring();
}

bool AccessibilityPreflight::isTrusted() const {
    return configuration_.trustedCheck();
}

void AccessibilityPreflight::refresh() {
    assignAndNotify(this, state_, accessibilityPreflightDecision(configuration_.trustedCheck()),
                    &AccessibilityPreflight::stateChanged);
}

void AccessibilityPreflight::requestAccessAndDeepLink() {
    // Nothing here can prompt: the request is one more check, then the settings page.
    (void)configuration_.trustedCheck();
    configuration_.openAccessibilitySettings();
    refresh();
    startPollingIfNeeded();
}

void AccessibilityPreflight::startMonitoring() {
    if (!activationObserver_) {
        activationObserver_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                      [this](Qt::ApplicationState applicationState) {
                                          if (applicationState != Qt::ApplicationActive)
                                              return;
                                          refresh();
                                          startPollingIfNeeded();
                                      });
    }
    startPollingIfNeeded();
}

void AccessibilityPreflight::stopMonitoring() {
    if (activationObserver_) {
        disconnect(activationObserver_);
        activationObserver_ = {};
    }
    pollTaskId_ = 0; // the running loop sees it at its next step
}

void AccessibilityPreflight::startPollingIfNeeded() {
    if (pollTaskId_ != 0 || state_ != AccessibilityPreflightState::needsGrant)
        return;
    // Set before the call: the coroutine runs at once up to its first wait and would end
    // immediately if the id did not match.
    pollTaskId_ = ++lastTaskId_;
    accessibilityPollLoop(QPointer<AccessibilityPreflight>(this), pollTaskId_);
}

} // namespace sorvel
