/*
 * Chooses the tray menu's entries from the recording state the caller passes in and gives each
 * entry its label, keeping nothing between calls.
 */
#include "SorvelApp/Support/DockMenu.hpp"

namespace sorvel {

std::vector<DockMenuEntry> DockMenu::dockMenuEntries(bool isRecording) {
    if (isRecording)
        return {DockMenuEntry::stopRecording, DockMenuEntry::openSettings};
    return {DockMenuEntry::openSettings};
}

bool DockMenu::shouldExecuteStop(bool isRecordingNow) {
    return isRecordingNow;
}

std::string DockMenu::title(DockMenuEntry entry) {
    switch (entry) {
    case DockMenuEntry::stopRecording:
        return "Stop Recording";
    case DockMenuEntry::openSettings:
        return "Open Settings\u2026";
    }
    // Reached only by a value outside the enumeration.
    return {};
}

} // namespace sorvel
