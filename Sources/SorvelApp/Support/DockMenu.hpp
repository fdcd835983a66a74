#pragma once

#include "SorvelApp/Support/DockMenuEntry.hpp"

#include <string>
#include <vector>

namespace sorvel {

// Which entries the tray ("Dock") menu offers and whether a chosen "Stop Recording" may still
// act. Pure; any thread.
class DockMenu {
public:
    DockMenu() = delete;

    // While recording: stopRecording, openSettings; otherwise openSettings alone.
    static std::vector<DockMenuEntry> dockMenuEntries(bool isRecording);
    // A "Stop Recording" chosen from a menu built while recording acts only when the caller,
    // asking again at the moment of the choice, still finds a recording: returns its argument.
    static bool shouldExecuteStop(bool isRecordingNow);
    // "Stop Recording" or "Open Settings…".
    static std::string title(DockMenuEntry entry);
};

} // namespace sorvel
