#pragma once

namespace sorvel {

// Whether keyboard events can be read (`ready`) or still need the user (`needsGrant`).
enum class InputMonitoringPreflightState { ready, needsGrant };

inline InputMonitoringPreflightState inputMonitoringPreflightDecision(bool isGranted) {
    return isGranted ? InputMonitoringPreflightState::ready
                     : InputMonitoringPreflightState::needsGrant;
}

} // namespace sorvel
