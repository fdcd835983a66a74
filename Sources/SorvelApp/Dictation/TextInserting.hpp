#pragma once

#include "SorvelApp/Dictation/InsertionPlan.hpp"

#include <QString>

namespace sorvel {

// Decides and performs the delivery of dictated text. GUI thread only.
class TextInserting {
public:
    virtual ~TextInserting() = default;

    // Asks where the keyboard focus is; blocks for at most a few hundred milliseconds.
    virtual InsertionPlan plan() = 0;
    // Delivers the text as planned. Returns whether a paste keystroke was posted; when it was
    // not, the text stays on the clipboard.
    virtual bool insert(const QString& text, const InsertionPlan& plan) = 0;
    // After a posted paste: puts back, a little later, what the clipboard held before unless
    // something else was copied meanwhile. Without it the dictated text stays on the clipboard.
    virtual void scheduleClipboardRestore() = 0;
    // False where no paste keystroke can ever be posted (a Wayland session without X11):
    // delivery is then clipboard-only for good.
    virtual bool canPostPaste() const { return true; }
};

} // namespace sorvel
