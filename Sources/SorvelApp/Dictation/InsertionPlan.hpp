#pragma once

#include "SorvelApp/Platform/PasteChord.hpp"

namespace sorvel {

// How dictated text will be delivered: pasted at the cursor (the focus takes text, or nothing
// says it does not), or only left on the clipboard (a password field, a focus known not to
// take text, or no window that a paste keystroke would reach).
struct InsertionPlan {
    enum class Kind { paste, clipboardOnly };
    enum class PasteFocus { editable, unknown };
    enum class ClipboardOnlyReason { secureInput, noEditableFocus, noPasteTarget };

    Kind kind = Kind::paste;
    PasteFocus focus = PasteFocus::unknown;                            // paste only
    ClipboardOnlyReason reason = ClipboardOnlyReason::noEditableFocus; // clipboard-only only
    // The keystroke that pastes in the focused application.
    PasteChord chord = PasteChord::ctrlV;

    static InsertionPlan paste(PasteFocus focus, PasteChord chord = PasteChord::ctrlV) {
        return {.kind = Kind::paste, .focus = focus, .chord = chord};
    }
    static InsertionPlan clipboardOnly(ClipboardOnlyReason reason) {
        return {.kind = Kind::clipboardOnly, .reason = reason};
    }

    bool isPaste() const { return kind == Kind::paste; }

    friend bool operator==(const InsertionPlan& a, const InsertionPlan& b) {
        if (a.kind != b.kind)
            return false;
        return a.kind == Kind::paste ? a.focus == b.focus && a.chord == b.chord
                                     : a.reason == b.reason;
    }
};

} // namespace sorvel
