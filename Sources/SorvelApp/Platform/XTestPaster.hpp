#pragma once

#include "SorvelApp/Platform/PasteChord.hpp"

#include <QString>

#include <optional>

namespace sorvel {

// Posts a synthetic paste keystroke through the X server's XTEST extension.
//
// Blocking (a few round trips to the X server); any thread, each call opens and closes its own
// display connection. Never throws.
namespace XTestPaster {

// The keycode X11 falls back to when no key of the layout gives "v": V on a PC keyboard.
inline constexpr unsigned int fallbackKeycodeForV = 55;

// The first keycode whose unshifted symbol in the keyboard's current group is "v", or
// nullopt when none is (a Cyrillic layout, say). displayName empty means $DISPLAY.
std::optional<unsigned int> layoutKeycodeForV(const QString& displayName = {});

// Releases the modifiers the user holds, posts the chord ("v" taken from the current layout),
// and presses the held modifiers again, so a held Alt cannot turn the paste into another
// command.
// Returns whether the keystroke was posted: false without a display or without XTEST.
bool postPaste(PasteChord chord, const QString& displayName = {});

} // namespace XTestPaster

} // namespace sorvel
