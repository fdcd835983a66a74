#pragma once

#include "SorvelApp/Feedback/InputMonitoringPreflightState.hpp"
#include "SorvelApp/Feedback/PreflightSleep.hpp"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>

namespace sorvel {

// Knows whether keyboard events can be read (for the Fn key) and announces every change of that
// state to onStateChange. It checks again each time the application becomes active; it polls
// only while a grant is awaited, that is after a request that left access missing. A request
// checks again (nothing prompts on this system) and, while access is missing, shows the
// input-group dialog.
//
// GUI thread only; the poll loop is a GUI-thread coroutine that holds the preflight weakly.
class InputMonitoringPreflight : public QObject {
    Q_OBJECT
public:
    using StateHandler = std::function<void(InputMonitoringPreflightState)>;

    struct Configuration {
        std::function<bool()> accessCheck = {};    // empty: InputDeviceAccessProbe
        std::function<bool()> accessRequest = {};  // empty: the same check
        std::function<void()> settingsOpener = {}; // empty: SystemSettingsOpener's input dialog
        double pollInterval = 2.0;
        PreflightSleep pollSleep = {}; // empty: defaultPreflightSleep(preflight)
    };

    explicit InputMonitoringPreflight(Configuration configuration, QObject* parent = nullptr);
    ~InputMonitoringPreflight() override;

    InputMonitoringPreflightState state() const { return state_; }
    bool isGranted() const { return configuration_.accessCheck(); }
    bool awaitingGrant() const { return awaitingGrant_; }
    bool isPolling() const { return pollTaskId_ != 0; }

    void setOnStateChange(StateHandler handler) { onStateChange_ = std::move(handler); }

    void refresh();
    void requestAccessAndDeepLink();
    void startMonitoring();
    void stopMonitoring();

Q_SIGNALS:
    void stateChanged();

private:
    void startPollingIfNeeded();
    bool pollShouldContinue(std::uint64_t taskId) const;
    void endPoll(std::uint64_t taskId);
    friend QCoro::Task<> inputMonitoringPollLoop(QPointer<InputMonitoringPreflight> self,
                                                 std::uint64_t taskId);

    Configuration configuration_;
    InputMonitoringPreflightState state_;
    bool awaitingGrant_ = false;
    StateHandler onStateChange_;
    QMetaObject::Connection activationObserver_;
    std::uint64_t pollTaskId_ = 0; // 0: no poll task
    std::uint64_t lastTaskId_ = 0;
};

} // namespace sorvel
