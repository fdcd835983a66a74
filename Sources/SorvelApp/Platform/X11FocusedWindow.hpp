#pragma once

#include <QString>

#include <string>

namespace sorvel {

// Where the X server sends keystrokes now: to nothing, or to a window of some application,
// named by the WM_CLASS of its top-level window. This is what a synthetic paste keystroke
// reaches, whatever the accessibility bus believes.
struct X11FocusedWindow {
    enum class Focus {
        unknown, // no X display to ask (a Wayland session without X11), or it did not answer
        nothing, // no window has the keyboard focus, or only the window manager's own window
                 // has it: keystrokes reach no application
        window,  // a window has it
    };

    Focus focus = Focus::unknown;
    // WM_CLASS of the focused window's application; empty when it sets none.
    std::string instanceName = {};
    std::string className = {};
    // The window is a desktop background or a panel (_NET_WM_WINDOW_TYPE), which takes no text.
    bool takesNoText = false;
    // The window is one of this process's own (its _NET_WM_PID), whose focused widget the
    // accessibility bus cannot tell while this process is busy asking.
    bool ownProcess = false;

    friend bool operator==(const X11FocusedWindow&, const X11FocusedWindow&) = default;

    // Asks the X server. Blocking (a few round trips); any thread, each call opens and closes
    // its own connection, and a window that vanishes meanwhile only makes the answer poorer.
    // Never throws. displayName empty means $DISPLAY.
    static X11FocusedWindow current(const QString& displayName = {});
};

} // namespace sorvel
