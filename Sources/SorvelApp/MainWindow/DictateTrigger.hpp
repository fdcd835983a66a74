#pragma once

#include "SorvelApp/Support/DictationTriggerMode.hpp"

#include <QString>

namespace sorvel {

// How dictation is started on this computer now, as Home's dictation card tells it: the trigger
// chosen in Settings, whether an Fn key can be read, and the dictation shortcut with whether it
// can be grabbed.
struct DictateTrigger {
    enum class ChordState {
        works,
        heldElsewhere, // another application holds the chord: the X server refused our grab
        unavailable,   // no shortcut can be grabbed at all (a session without X11)
    };

    DictationTriggerMode mode = DictationTriggerMode::keyboardShortcut;
    bool fnReadable = false;
    QString chord; // "Ctrl+Alt+D"
    ChordState chordState = ChordState::works;

    friend bool operator==(const DictateTrigger&, const DictateTrigger&) = default;
};

} // namespace sorvel
