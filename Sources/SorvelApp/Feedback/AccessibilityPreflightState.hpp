#pragma once

namespace sorvel {

// Whether synthetic paste is allowed (`ready`) or still needs the user (`needsGrant`).
enum class AccessibilityPreflightState { ready, needsGrant };

inline AccessibilityPreflightState accessibilityPreflightDecision(bool isTrusted) {
    return isTrusted ? AccessibilityPreflightState::ready : AccessibilityPreflightState::needsGrant;
}

} // namespace sorvel
