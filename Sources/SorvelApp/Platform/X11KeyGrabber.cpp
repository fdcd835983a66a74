#include "SorvelApp/Platform/X11KeyGrabber.hpp"

#include <QGuiApplication>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>

namespace sorvel {

namespace {

Display* asDisplay(void* display) {
    return static_cast<Display*>(display);
}

// Xlib reports a refused request to a process-wide handler. The grabber swaps its own in only
// around its requests, on the GUI thread, so this one slot is enough.
bool grabRefused = false;

int recordGrabError(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess)
        grabRefused = true;
    return 0;
}

constexpr unsigned modifierBits = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned xModifiers(Qt::KeyboardModifiers modifiers) {
    unsigned mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= ShiftMask;
    if (modifiers & Qt::ControlModifier)
        mask |= ControlMask;
    if (modifiers & Qt::AltModifier)
        mask |= Mod1Mask;
    if (modifiers & Qt::MetaModifier)
        mask |= Mod4Mask;
    return mask;
}

KeySym keysymFor(Qt::Key key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XK_a + (key - Qt::Key_A); // the unshifted symbol names the key
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + (key - Qt::Key_F1);
    // Qt numbers printable Latin-1 keys by their character, as X11 numbers their keysyms.
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return static_cast<KeySym>(key);
    switch (key) {
    case Qt::Key_Escape:
        return XK_Escape;
    case Qt::Key_Tab:
        return XK_Tab;
    case Qt::Key_Backspace:
        return XK_BackSpace;
    case Qt::Key_Return:
        return XK_Return;
    case Qt::Key_Enter:
        return XK_KP_Enter;
    case Qt::Key_Insert:
        return XK_Insert;
    case Qt::Key_Delete:
        return XK_Delete;
    case Qt::Key_Pause:
        return XK_Pause;
    case Qt::Key_Print:
        return XK_Print;
    case Qt::Key_Home:
        return XK_Home;
    case Qt::Key_End:
        return XK_End;
    case Qt::Key_Left:
        return XK_Left;
    case Qt::Key_Up:
        return XK_Up;
    case Qt::Key_Right:
        return XK_Right;
    case Qt::Key_Down:
        return XK_Down;
    case Qt::Key_PageUp:
        return XK_Prior;
    case Qt::Key_PageDown:
        return XK_Next;
    default:
        return NoSymbol;
    }
}

// The modifier bit the keyboard map gives Num Lock (Mod2 on ordinary maps).
unsigned numLockMask(Display* display) {
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mask = 0;
    if (map != nullptr && numLock != 0) {
        for (int modifier = 0; modifier < 8 && mask == 0; ++modifier)
            for (int index = 0; index < map->max_keypermod; ++index)
                if (map->modifiermap[modifier * map->max_keypermod + index] == numLock)
                    mask = 1u << modifier;
    }
    if (map != nullptr)
        XFreeModifiermap(map);
    return mask != 0 ? mask : Mod2Mask;
}

} // namespace

std::unique_ptr<X11KeyGrabber> X11KeyGrabber::forApplication(Listener listener) {
    auto* application =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (application == nullptr || application->display() == nullptr)
        return nullptr;
    return std::unique_ptr<X11KeyGrabber>(
        new X11KeyGrabber(application->display(), std::move(listener)));
}

X11KeyGrabber::X11KeyGrabber(void* display, Listener listener)
    : display_(display), listener_(std::move(listener)) {
    // Without this a held key repeats as release-press pairs, indistinguishable from taps.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(asDisplay(display_), True, &supported);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11KeyGrabber::~X11KeyGrabber() {
    // After the application is gone, so is its X connection, and with it every grab.
    if (QCoreApplication::instance() == nullptr)
        return;
    QCoreApplication::instance()->removeNativeEventFilter(this);
    for (const Grab& grab : grabs_)
        sendGrabRequests(grab, false);
}

std::optional<X11KeyGrabber::Grab> X11KeyGrabber::resolve(const GlobalShortcut& shortcut) const {
    const KeySym symbol = keysymFor(shortcut.key());
    if (symbol == NoSymbol)
        return std::nullopt;
    const KeyCode keycode = XKeysymToKeycode(asDisplay(display_), symbol);
    if (keycode == 0)
        return std::nullopt;
    return Grab{shortcut, keycode, xModifiers(shortcut.modifiers())};
}

std::vector<unsigned> X11KeyGrabber::lockVariants() const {
    const unsigned numLock = numLockMask(asDisplay(display_));
    return {0u, LockMask, numLock, LockMask | numLock};
}

bool X11KeyGrabber::sendGrabRequests(const Grab& grab, bool grabbing) {
    Display* display = asDisplay(display_);
    grabRefused = false;
    XErrorHandler previous = XSetErrorHandler(recordGrabError);
    for (int screen = 0; screen < ScreenCount(display); ++screen) {
        const Window root = RootWindow(display, screen);
        for (unsigned variant : lockVariants()) {
            if (grabbing)
                // Not owner events: during the grab every key event goes to the root window,
                // whichever of our own windows has the focus.
                XGrabKey(display, static_cast<int>(grab.keycode), grab.modifiers | variant, root,
                         False, GrabModeAsync, GrabModeAsync);
            else
                XUngrabKey(display, static_cast<int>(grab.keycode), grab.modifiers | variant, root);
        }
    }
    // Errors arrive asynchronously; the round trip brings every one of them to the handler.
    XSync(display, False);
    XSetErrorHandler(previous);
    return !grabRefused;
}

X11KeyGrabber::GrabResult X11KeyGrabber::grab(const GlobalShortcut& shortcut) {
    if (std::any_of(grabs_.begin(), grabs_.end(),
                    [&](const Grab& grab) { return grab.shortcut == shortcut; }))
        return GrabResult::grabbed;
    const std::optional<Grab> resolved = resolve(shortcut);
    if (!resolved)
        return GrabResult::noKeyForShortcut;
    if (!sendGrabRequests(*resolved, true)) {
        // Release the variants that did succeed: a half-held chord would swallow keys for
        // the other application without ever firing here.
        sendGrabRequests(*resolved, false);
        return GrabResult::heldByAnotherClient;
    }
    grabs_.push_back(*resolved);
    return GrabResult::grabbed;
}

void X11KeyGrabber::ungrab(const GlobalShortcut& shortcut) {
    const auto found = std::find_if(grabs_.begin(), grabs_.end(),
                                    [&](const Grab& grab) { return grab.shortcut == shortcut; });
    if (found == grabs_.end())
        return;
    sendGrabRequests(*found, false);
    // A chord that is down stays in held_: the server keeps the keyboard grabbed until the key
    // goes up, so its release still arrives and is reported.
    grabs_.erase(found);
}

bool X11KeyGrabber::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);

    if (type == XCB_KEY_RELEASE) {
        // The grab holds the keyboard until the key is released, so the release arrives here
        // even when the modifiers went up first.
        const auto held = std::find_if(held_.begin(), held_.end(), [&](const Grab& grab) {
            return grab.keycode == key->detail;
        });
        if (held == held_.end())
            return false;
        const GlobalShortcut released = held->shortcut;
        held_.erase(held);
        listener_(released, Transition::released);
        return true;
    }

    const unsigned modifiers = key->state & modifierBits;
    const auto found = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& grab) {
        return grab.keycode == key->detail && grab.modifiers == modifiers;
    });
    if (found == grabs_.end())
        return false;
    // Auto-repeat of a held chord: one press until the release.
    if (std::any_of(held_.begin(), held_.end(),
                    [&](const Grab& grab) { return grab.keycode == found->keycode; }))
        return true;
    held_.push_back(*found);
    listener_(found->shortcut, Transition::pressed);
    return true;
}

} // namespace sorvel
