#pragma once

#include "SorvelApp/Platform/AtSpiFocusProbe.hpp"
#include "SorvelApp/Platform/FocusedElement.hpp"
#include "SorvelApp/Platform/X11FocusedWindow.hpp"

namespace sorvel {

// The keyboard focus as the accessibility bus and the X server see it together. The bus knows
// the focused element (a password field, a text field, a button) only of applications that
// report themselves; the X server knows, for every application, which window keystrokes reach
// and its class, which tells terminals apart even where the bus cannot answer. In this
// process's own windows Qt's focus stands in for the bus.
//
// Blocking: the X server's few round trips, then the AT-SPI probe within its budget. GUI
// thread only (for this process's own focus). Never throws.
class DesktopFocusProbe {
public:
    FocusedElement focusedElement() const;

    // What both answers say together. A password field reported on the bus stays one whatever
    // the X server says.
    static FocusedElement combine(FocusedElement accessible, const X11FocusedWindow& window);

private:
    AtSpiFocusProbe m_accessibility;
};

} // namespace sorvel
