/*
 * Tracks whether keyboard input can be read, using the callables in the configuration for the
 * check, the request, the dialog and the wait. All state changes after construction go through
 * refresh(), whether it is called directly, by application activation, by a request or by the poll
 * loop. A request that leaves access missing sets awaitingGrant_, and this flag allows polling.
 * The loop is cancelled by changing pollTaskId_, which it compares with its own number.
 */
#include "SorvelApp/Feedback/InputMonitoringPreflight.hpp"

#include "SorvelApp/Platform/InputDeviceAccessProbe.hpp"
#include "SorvelApp/Platform/SystemSettingsOpener.hpp"

#include <QGuiApplication>

#include <memory>

namespace sorvel {

QCoro::Task<> inputMonitoringPollLoop(QPointer<InputMonitoringPreflight> self,
                                      std::uint64_t taskId) {
    for (;;) {
        InputMonitoringPreflight* preflight = self.data();
        if (preflight == nullptr)
            co_return;
        if (!preflight->pollShouldContinue(taskId)) {
            preflight->endPoll(taskId);
            co_return;
        }
        // The copy lives in the coroutine frame, so the callable survives even if the preflight is
        // destroyed during the wait.
        PreflightSleep sleep = preflight->configuration_.pollSleep;
        co_await sleep(preflight->configuration_.pollInterval);
        preflight = self.data(); // the preflight may be gone after the wait
        if (preflight == nullptr)
            co_return;
        // For example, task 1 is waiting when stopMonitoring() sets the id to 0 and a new request
        // starts task 2. Task 1 wakes, sees 2, and leaves without touching the id.
        if (preflight->pollTaskId_ != taskId) {
            co_return; // cancelled: a newer task, if any, owns pollTaskId_
        }
        // Listeners run inside refresh() and may destroy the preflight, so the loop fetches the
        // pointer again at its top. A grant found here ends the loop there as well.
        preflight->refresh();
    }
}

bool InputMonitoringPreflight::pollShouldContinue(std::uint64_t taskId) const {
    return pollTaskId_ == taskId && awaitingGrant_ &&
           state_ == InputMonitoringPreflightState::needsGrant;
}

// Clears the id only for its current owner, so an old loop cannot mark a newer one as finished.
void InputMonitoringPreflight::endPoll(std::uint64_t taskId) {
    if (pollTaskId_ == taskId)
        pollTaskId_ = 0;
}

InputMonitoringPreflight::InputMonitoringPreflight(Configuration configuration, QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)) {
    if (!configuration_.accessCheck)
        configuration_.accessCheck = [] { return InputDeviceAccessProbe::canReadKeyboard(); };
    // Must follow the default for accessCheck, or an empty callable would be copied.
    if (!configuration_.accessRequest)
        configuration_.accessRequest = configuration_.accessCheck;
    if (!configuration_.settingsOpener) {
        // One opener for the life of the preflight, so its dialog is reused, not stacked.
        auto opener = std::make_shared<SystemSettingsOpener>();
        configuration_.settingsOpener = [opener] {
            opener->open(SystemSettingsPlace::inputMonitoring);
        };
    }
    if (!configuration_.pollSleep)
        configuration_.pollSleep = defaultPreflightSleep(this);
    state_ = inputMonitoringPreflightDecision(configuration_.accessCheck());
}

InputMonitoringPreflight::~InputMonitoringPreflight() {
    stopMonitoring();
}

void InputMonitoringPreflight::refresh() {
    const bool granted = configuration_.accessCheck();
    if (granted)
        awaitingGrant_ = false;
    const InputMonitoringPreflightState decided = inputMonitoringPreflightDecision(granted);
    if (decided == state_)
        return;
    // Stored before the announcement, so listeners that call state() get the new value.
    state_ = decided;
    Q_EMIT stateChanged();
    if (onStateChange_)
        onStateChange_(decided);
}

void InputMonitoringPreflight::requestAccessAndDeepLink() {
    const bool granted = configuration_.accessRequest();
    refresh();
    if (granted || state_ != InputMonitoringPreflightState::needsGrant)
        return;
    // Both the flag and the needsGrant state must be in place before startPollingIfNeeded(), which
    // tests them. A repeated request opens the dialog again but does not start a second loop.
    awaitingGrant_ = true;
    configuration_.settingsOpener();
    startPollingIfNeeded();
}

void InputMonitoringPreflight::startMonitoring() {
    if (!activationObserver_) {
        activationObserver_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                      [this](Qt::ApplicationState applicationState) {
                                          if (applicationState == Qt::ApplicationActive)
                                              refresh();
                                      });
    }
    refresh();
}

void InputMonitoringPreflight::stopMonitoring() {
    if (activationObserver_) {
        disconnect(activationObserver_);
        activationObserver_ = {};
    }
    awaitingGrant_ = false;
    pollTaskId_ = 0; // the running loop sees it at its next step
}

void InputMonitoringPreflight::startPollingIfNeeded() {
    if (!awaitingGrant_ || state_ != InputMonitoringPreflightState::needsGrant || pollTaskId_ != 0)
        return;
    // The id is set before the call because the coroutine runs at once up to its first wait and
    // checks the id on the way. Numbers are not reused, so a cancelled loop cannot match a later
    // task.
    pollTaskId_ = ++lastTaskId_;
    inputMonitoringPollLoop(QPointer<InputMonitoringPreflight>(this), pollTaskId_);
}

} // namespace sorvel
