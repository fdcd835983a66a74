#pragma once

#include "SorvelApp/Platform/GlobalShortcut.hpp"

#include <QAbstractNativeEventFilter>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvel {

// System-wide key grabs on Qt's own X11 connection: XGrabKey on every root window, in the four
// variants of Caps Lock and Num Lock, with detectable auto-repeat so a held chord reports one
// press and one release. Key events reach it through Qt's native event filter.
//
// GUI thread only (Qt's X11 connection belongs to it). grab() and ungrab() block for one round
// trip to the X server. The listener runs inside the native event filter: it must only copy
// and post.
class X11KeyGrabber final : public QAbstractNativeEventFilter {
public:
    enum class GrabResult {
        grabbed,
        heldByAnotherClient, // the server refused with BadAccess
        noKeyForShortcut,    // the key has no X keysym or no key on this keyboard produces it
    };
    enum class Transition { pressed, released };
    using Listener = std::function<void(const GlobalShortcut&, Transition)>;

    // The grabber over the running QGuiApplication's X11 connection; nothing when Qt is not on
    // X11 (a Wayland session, the offscreen platform). Installs itself as a native event
    // filter for its lifetime.
    static std::unique_ptr<X11KeyGrabber> forApplication(Listener listener);
    ~X11KeyGrabber() override;
    X11KeyGrabber(const X11KeyGrabber&) = delete;
    X11KeyGrabber& operator=(const X11KeyGrabber&) = delete;

    // Grabs the chord (a chord already grabbed stays grabbed and answers grabbed). A refused
    // grab holds no part of the chord.
    GrabResult grab(const GlobalShortcut& shortcut);
    // Releases the chord; nothing for a chord not grabbed. A chord held down at that moment
    // still reports its release.
    void ungrab(const GlobalShortcut& shortcut);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        GlobalShortcut shortcut;
        unsigned keycode;
        unsigned modifiers; // X modifier mask, without the lock variants
    };

    X11KeyGrabber(void* display, Listener listener);
    std::optional<Grab> resolve(const GlobalShortcut& shortcut) const;
    std::vector<unsigned> lockVariants() const;
    bool sendGrabRequests(const Grab& grab, bool grabbing);

    void* display_; // Qt's Display*; kept opaque so this header needs no Xlib
    Listener listener_;
    std::vector<Grab> grabs_;
    std::vector<Grab> held_; // chords that are down, until their key is released
};

} // namespace sorvel
