#pragma once

namespace sorvel {

// The keystroke that pastes in the focused application. Most take Ctrl+V; VTE, Konsole and
// most newer terminals Ctrl+Shift+V; xterm and its relatives paste the PRIMARY selection on
// Shift+Insert.
enum class PasteChord { ctrlV, ctrlShiftV, shiftInsert };

} // namespace sorvel
