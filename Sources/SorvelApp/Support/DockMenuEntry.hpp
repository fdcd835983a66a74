#pragma once

namespace sorvel {

// An entry of the application's tray ("Dock") menu, in menu order.
enum class DockMenuEntry {
    stopRecording, // "Stop Recording"
    openSettings,  // "Open Settings…"
};

} // namespace sorvel
