#pragma once

#include "SorvelApp/Platform/PasteChord.hpp"

#include <optional>
#include <string_view>

namespace sorvel {

// Terminal emulators told by the X11 class of their window (WM_CLASS), for the many that
// answer nobody on the accessibility bus. A terminal ignores Ctrl+V (it is a control character
// for the program inside), so each needs its own paste chord.
namespace TerminalWindowClass {

// The chord the terminal with this WM_CLASS instance or class name pastes with (compared
// without regard to case), or nullopt when neither names a known terminal.
std::optional<PasteChord> pasteChord(std::string_view instanceName, std::string_view className);

} // namespace TerminalWindowClass

} // namespace sorvel
