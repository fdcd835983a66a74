#pragma once

#include <functional>

namespace sorvel {

class GlobalShortcutRegistry;

// The recording shortcut (toggleRecording, Ctrl+Alt+R unless the user chose another): a key-down
// calls the toggle on the GUI thread; holding or releasing it does nothing more. A chord another
// program holds is logged by the registry and fires only once a retry finds it free.
class GlobalHotkey {
public:
    GlobalHotkey() = delete;

    // Installs the key-down handler once for the life of the process. GUI thread.
    static void registerToggle(GlobalShortcutRegistry& registry, std::function<void()> onToggle);
};

} // namespace sorvel
