/*
 * Asks the X server first, then picks the source for the element: Qt's own focus when the focused
 * window belongs to this process, otherwise the AT-SPI probe. The window facts are then laid over
 * that answer by combine.
 */
#include "SorvelApp/Platform/DesktopFocusProbe.hpp"

#include "SorvelApp/Platform/OwnWindowFocus.hpp"
#include "SorvelApp/Platform/TerminalWindowClass.hpp"

namespace sorvel {

FocusedElement DesktopFocusProbe::focusedElement() const {
    const X11FocusedWindow window = X11FocusedWindow::current();
    if (window.focus == X11FocusedWindow::Focus::window && window.ownProcess)
        return combine(OwnWindowFocus::focusedElement(), window);
    return combine(m_accessibility.focusedElement(), window);
}

FocusedElement DesktopFocusProbe::combine(FocusedElement accessible,
                                          const X11FocusedWindow& window) {
    switch (window.focus) {
    // When the X focus is unknown the element passes through unchanged, noKeystrokeTarget and
    // windowChord included.
    case X11FocusedWindow::Focus::unknown:
        break;
    case X11FocusedWindow::Focus::nothing:
        accessible.noKeystrokeTarget = true;
        break;
    case X11FocusedWindow::Focus::window:
        accessible.noKeystrokeTarget = window.takesNoText;
        accessible.windowChord =
            TerminalWindowClass::pasteChord(window.instanceName, window.className);
        break;
    }
    return accessible;
}

} // namespace sorvel
