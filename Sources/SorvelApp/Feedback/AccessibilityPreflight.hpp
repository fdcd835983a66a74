#pragma once

#include "SorvelApp/Feedback/AccessibilityAuthorizing.hpp"
#include "SorvelApp/Feedback/AccessibilityPreflightState.hpp"
#include "SorvelApp/Feedback/PreflightSleep.hpp"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>

namespace sorvel {

// Knows whether synthetic paste is allowed and notices a grant by itself: it checks again each
// time the application becomes active and, while the permission is missing, polls every
// pollInterval seconds (from startMonitoring on, not only after a request). A request checks
// again (nothing prompts on this system) and opens the accessibility page of the system
// settings.
//
// GUI thread only; the poll loop is a GUI-thread coroutine that holds the preflight weakly.
class AccessibilityPreflight : public QObject, public AccessibilityAuthorizing {
    Q_OBJECT
public:
    struct Configuration {
        std::function<bool()> trustedCheck = {};              // empty: AccessibilityTrustProbe
        std::function<void()> openAccessibilitySettings = {}; // empty: SystemSettingsOpener
        double pollInterval = 2.0;
        PreflightSleep pollSleep = {}; // empty: defaultPreflightSleep(preflight)
    };

    explicit AccessibilityPreflight(Configuration configuration, QObject* parent = nullptr);
    ~AccessibilityPreflight() override;

    AccessibilityPreflightState state() const { return state_; }
    bool isTrusted() const override;
    void refresh();
    void requestAccessAndDeepLink() override;
    void startMonitoring();
    void stopMonitoring();

    bool isPolling() const { return pollTaskId_ != 0; }

Q_SIGNALS:
    void stateChanged();

private:
    void startPollingIfNeeded();
    bool pollShouldContinue(std::uint64_t taskId) const;
    // Checks again after a wait; false when the loop should end.
    bool pollAfterSleep(std::uint64_t taskId);
    void endPoll(std::uint64_t taskId);
    friend QCoro::Task<> accessibilityPollLoop(QPointer<AccessibilityPreflight> self,
                                               std::uint64_t taskId);

    Configuration configuration_;
    AccessibilityPreflightState state_;
    QMetaObject::Connection activationObserver_;
    std::uint64_t pollTaskId_ = 0; // 0: no poll task
    std::uint64_t lastTaskId_ = 0;
};

} // namespace sorvel
