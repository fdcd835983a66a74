#pragma once

#include "SorvelApp/Platform/PasteChord.hpp"

#include <optional>

namespace sorvel {

// Whether the element with the keyboard focus takes text.
enum class FocusEditability { editable, notEditable, unknown };

// What the desktop says about the keyboard focus: the accessibility bus about the focused
// element of the active application (a secure element is a password field; a terminal pastes
// with Ctrl+Shift+V), the X server about the window that keystrokes reach.
struct FocusedElement {
    FocusEditability editability = FocusEditability::unknown;
    bool secureInput = false;
    bool terminal = false;
    // No window gets keystrokes, or the one that does takes no text (a desktop, a panel): a
    // paste keystroke cannot deliver anything.
    bool noKeystrokeTarget = false;
    // The paste chord of the focused window's application when its window class names it (a
    // terminal that tells the accessibility bus nothing).
    std::optional<PasteChord> windowChord = std::nullopt;

    friend bool operator==(const FocusedElement&, const FocusedElement&) = default;
};

} // namespace sorvel
