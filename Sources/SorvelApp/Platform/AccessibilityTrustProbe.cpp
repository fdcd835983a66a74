/*
 * Picks the session type from two environment variables and, when an X11 display is named,
 * connects briefly to that server to ask for XTEST.
 */
#include "SorvelApp/Platform/AccessibilityTrustProbe.hpp"

#include <X11/Xlib.h>

namespace sorvel::AccessibilityTrustProbe {

Session currentSession() {
    return {.x11Display = qEnvironmentVariable("DISPLAY"),
            .waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY")};
}

bool isTrusted(const Session& session) {
    // A Wayland display counts only without an X11 one; with neither set the answer is false.
    if (session.x11Display.isEmpty())
        return !session.waylandDisplay.isEmpty();
    const QByteArray name = session.x11Display.toLocal8Bit();
    Display* display = XOpenDisplay(name.constData());
    if (display == nullptr)
        return false;
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    const bool hasTest = XQueryExtension(display, "XTEST", &opcode, &firstEvent, &firstError) != 0;
    XCloseDisplay(display);
    return hasTest;
}

} // namespace sorvel::AccessibilityTrustProbe
