#pragma once

#include "SorvelApp/Platform/GlobalShortcut.hpp"

#include <QString>

#include <optional>
#include <string>

namespace sorvel {

// A named global shortcut and the chord it has until the user chooses another. The user's
// choice is stored under "com.sorvel.app.shortcuts." + name.
struct GlobalShortcutName {
    QString name;
    std::optional<GlobalShortcut> defaultShortcut;

    std::string defaultsKey() const;

    // Starts and stops a meeting recording; Ctrl+Alt+R.
    static GlobalShortcutName toggleRecording();
    // Push-to-talk dictation; Ctrl+Alt+D.
    static GlobalShortcutName dictate();
};

} // namespace sorvel
