#pragma once

#include "SorvelApp/Platform/GlobalShortcut.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/Support/DictationTriggerMode.hpp"

#include <QString>

#include <optional>

namespace sorvel {

// The "dictate" global shortcut (Ctrl+Alt+D unless the user chose another): its handlers, when
// it fires, and the rule that it never shares a chord with the meeting shortcut.
//
// GUI thread only, like the registry it works on.
class DictationHotkey {
public:
    explicit DictationHotkey(GlobalShortcutRegistry& registry);

    // Installs the key-down and key-up handlers of "dictate".
    void registerHandlers(GlobalShortcutRegistry::Handler onKeyDown,
                          GlobalShortcutRegistry::Handler onKeyUp);

    static bool shouldEnableDictationHotkey(bool dictationEnabled, DictationTriggerMode mode);
    void setEnabled(bool dictationEnabled, DictationTriggerMode mode);

    // Both set, same key, same modifiers; an unset shortcut collides with nothing.
    static bool collides(const std::optional<GlobalShortcut>& dictationShortcut,
                         const std::optional<GlobalShortcut>& meetingShortcut);
    bool collidesWithMeetingHotkey() const;
    // Puts "dictate" back to its default when the stored chords collide.
    void resolvePersistedCollision();

    static std::optional<QString>
    dictationRebindRejectionReason(const std::optional<GlobalShortcut>& proposed,
                                   const std::optional<GlobalShortcut>& meetingShortcut);
    static std::optional<QString>
    meetingRebindRejectionReason(const std::optional<GlobalShortcut>& proposed,
                                 const std::optional<GlobalShortcut>& dictationShortcut);

private:
    GlobalShortcutRegistry& m_registry;
};

} // namespace sorvel
