#pragma once

#include <QString>

namespace sorvel {

// Whether synthetic paste can reach other applications: on X11 the display must offer the XTEST
// extension; a Wayland session without X11 counts as trusted too (delivery there is
// clipboard-only). Nothing prompts; every call asks again.
//
// Any thread. Opens and closes its own display connection; never throws.
namespace AccessibilityTrustProbe {

struct Session {
    QString x11Display = {};     // $DISPLAY
    QString waylandDisplay = {}; // $WAYLAND_DISPLAY
};

// The session from this process's environment.
Session currentSession();
bool isTrusted(const Session& session);
inline bool isTrusted() {
    return isTrusted(currentSession());
}

} // namespace AccessibilityTrustProbe

} // namespace sorvel
