#pragma once

#include <optional>

namespace sorvel {

enum class FnKeyTransition { pressed, released };

// Turns a stream of "is Fn down" readings into edges: an unchanged reading gives nothing.
class FnKeyTransitionDetector {
public:
    std::optional<FnKeyTransition> consume(bool isFnPressed) {
        if (isFnPressed == m_isPressed)
            return std::nullopt;
        m_isPressed = isFnPressed;
        return isFnPressed ? FnKeyTransition::pressed : FnKeyTransition::released;
    }

    // Forgets the key; returns whether it was down.
    bool reset() {
        const bool wasPressed = m_isPressed;
        m_isPressed = false;
        return wasPressed;
    }

    bool isPressed() const { return m_isPressed; }

private:
    bool m_isPressed = false;
};

} // namespace sorvel
