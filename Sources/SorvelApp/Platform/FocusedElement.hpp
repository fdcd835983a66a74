#pragma once

namespace sorvel {

// Whether the element with the keyboard focus takes text.
enum class FocusEditability { editable, notEditable, unknown };

// What the accessibility bus said about the keyboard focus of the active application. A
// secure element is a password field; a terminal pastes with Ctrl+Shift+V.
struct FocusedElement {
    FocusEditability editability = FocusEditability::unknown;
    bool secureInput = false;
    bool terminal = false;

    friend bool operator==(const FocusedElement&, const FocusedElement&) = default;
};

} // namespace sorvel
