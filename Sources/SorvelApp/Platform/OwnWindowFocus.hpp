#pragma once

#include "SorvelApp/Platform/FocusedElement.hpp"

class QObject;

namespace sorvel {

// The keyboard focus inside this process's own windows, as Qt knows it. The accessibility bus
// cannot say: this process would have to answer it on the GUI thread that is busy asking.
// What takes text is what accepts input-method text and is not read-only; a field that hides
// its text (a password field) is secure.
//
// GUI thread only. Never throws.
class OwnWindowFocus {
public:
    // The application's focus object now.
    static FocusedElement focusedElement();
    // What the focus object takes; none (nullptr) takes no text.
    static FocusedElement classify(QObject* focusObject);
};

} // namespace sorvel
