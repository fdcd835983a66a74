/*
 * Sends a paste chord to the X server as synthetic key events through the XTEST extension. Each
 * public call opens its own connection and closes it on return, so no state is shared between
 * calls. Posting first finds every keycode it needs, then lifts the modifiers that are down, plays
 * the chord and presses those modifiers again.
 */
#include "SorvelApp/Platform/XTestPaster.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <vector>

namespace sorvel::XTestPaster {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// An empty name passes null, which makes Xlib use $DISPLAY. A failed open gives an empty handle,
// for which unique_ptr does not run the closer.
DisplayHandle openDisplay(const QString& displayName) {
    const QByteArray name = displayName.toLocal8Bit();
    return DisplayHandle(XOpenDisplay(displayName.isEmpty() ? nullptr : name.constData()));
}

// Searches the keyboard's whole keycode range for the key that gives a plain "v" (level 0,
// unshifted) in the active layout group, so the result follows the current layout. A group without
// a Latin v, such as a Cyrillic one, gives nullopt.
std::optional<unsigned int> keycodeForV(Display* display) {
    XkbStateRec state{};
    const unsigned int group = XkbGetState(display, XkbUseCoreKbd, &state) == Success
                                   ? static_cast<unsigned int>(state.group)
                                   : 0;
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
        const KeySym symbol =
            XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), static_cast<int>(group), 0);
        if (symbol == XK_v)
            return static_cast<unsigned int>(keycode);
    }
    return std::nullopt;
}

// Keycodes of modifier keys that are down right now.
std::vector<KeyCode> heldModifierKeys(Display* display) {
    std::vector<KeyCode> held;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr)
        return held;
    for (int index = 0; index < 8 * map->max_keypermod; ++index) {
        const KeyCode keycode = map->modifiermap[index];
        if (keycode == 0)
            continue;
        // The key map holds one bit per keycode: keycode 50 is bit 2 of byte 6.
        const bool down = (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
        bool known = false;
        for (KeyCode seen : held)
            known = known || seen == keycode;
        // A key can be listed under more than one modifier, but must be released and pressed again
        // only once.
        if (down && !known)
            held.push_back(keycode);
    }
    XFreeModifiermap(map);
    return held;
}

} // namespace

std::optional<unsigned int> layoutKeycodeForV(const QString& displayName) {
    const DisplayHandle display = openDisplay(displayName);
    if (!display)
        return std::nullopt;
    return keycodeForV(display.get());
}

bool postPaste(PasteChord chord, const QString& displayName) {
    const DisplayHandle display = openDisplay(displayName);
    if (!display)
        return false;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor))
        return false;
    Display* dpy = display.get();
    // Ctrl+V, Ctrl+Shift+V or Shift+Insert: one optional modifier each, then the key.
    const bool withControl = chord != PasteChord::shiftInsert;
    // ctrlV takes Control alone, shiftInsert Shift alone, and ctrlShiftV both.
    const bool withShift = chord != PasteChord::ctrlV;
    const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    const unsigned int key = chord == PasteChord::shiftInsert
                                 ? XKeysymToKeycode(dpy, XK_Insert)
                                 : keycodeForV(dpy).value_or(fallbackKeycodeForV);
    // Keycode 0 means that no key produces the symbol. This is checked before the first event goes
    // out, so a failure here leaves the keyboard state untouched.
    if ((withControl && control == 0) || (withShift && shift == 0) || key == 0)
        return false;

    const std::vector<KeyCode> held = heldModifierKeys(dpy);
    // A modifier still down would join the chord: with Alt held, Ctrl+V would arrive as
    // Ctrl+Alt+V.
    for (KeyCode keycode : held)
        XTestFakeKeyEvent(dpy, keycode, False, CurrentTime);
    if (withControl)
        XTestFakeKeyEvent(dpy, control, True, CurrentTime);
    if (withShift)
        XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XTestFakeKeyEvent(dpy, key, True, CurrentTime);
    XTestFakeKeyEvent(dpy, key, False, CurrentTime);
    if (withShift)
        XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    if (withControl)
        XTestFakeKeyEvent(dpy, control, False, CurrentTime);
    for (KeyCode keycode : held)
        XTestFakeKeyEvent(dpy, keycode, True, CurrentTime);
    // Sends the buffered events and waits until the server has processed them. True therefore
    // means that the server got the chord, not that a window pasted.
    XSync(dpy, False);
    return true;
}

} // namespace sorvel::XTestPaster
