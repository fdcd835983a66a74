/*
 * Binds the recording shortcut's key-down to the caller's toggle, which is moved into the
 * registry.
 */
#include "SorvelApp/GlobalHotkey.hpp"

#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"

namespace sorvel {

void GlobalHotkey::registerToggle(GlobalShortcutRegistry& registry,
                                  std::function<void()> onToggle) {
    registry.onKeyDown(GlobalShortcutName::toggleRecording(), std::move(onToggle));
}

} // namespace sorvel
