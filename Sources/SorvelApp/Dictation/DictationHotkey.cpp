/*
 * Ties the registry entry returned by GlobalShortcutName::dictate() to its handlers, its on/off
 * state and the rule against sharing a chord with the meeting shortcut. The object keeps no state
 * beyond the registry reference, so the registry must outlive it, and both chords are read from
 * there when a collision is checked. The static functions take their input as arguments and can
 * judge a proposed chord before it is stored.
 */
#include "SorvelApp/Dictation/DictationHotkey.hpp"

namespace sorvel {

DictationHotkey::DictationHotkey(GlobalShortcutRegistry& registry) : m_registry(registry) {}

void DictationHotkey::registerHandlers(GlobalShortcutRegistry::Handler onKeyDown,
                                       GlobalShortcutRegistry::Handler onKeyUp) {
    m_registry.onKeyDown(GlobalShortcutName::dictate(), std::move(onKeyDown));
    m_registry.onKeyUp(GlobalShortcutName::dictate(), std::move(onKeyUp));
}

bool DictationHotkey::shouldEnableDictationHotkey(bool dictationEnabled,
                                                  DictationTriggerMode mode) {
    // With Fn selected this is false even while dictation is on, so setEnabled() switches the
    // shortcut off.
    return dictationEnabled && mode == DictationTriggerMode::keyboardShortcut;
}

void DictationHotkey::setEnabled(bool dictationEnabled, DictationTriggerMode mode) {
    m_registry.setEnabled(GlobalShortcutName::dictate(),
                          shouldEnableDictationHotkey(dictationEnabled, mode));
}

bool DictationHotkey::collides(const std::optional<GlobalShortcut>& dictationShortcut,
                               const std::optional<GlobalShortcut>& meetingShortcut) {
    // Both must be set before they are compared: two empty optionals would count as equal, and
    // dereferencing an empty one is undefined.
    return dictationShortcut && meetingShortcut && *dictationShortcut == *meetingShortcut;
}

bool DictationHotkey::collidesWithMeetingHotkey() const {
    return collides(m_registry.shortcut(GlobalShortcutName::dictate()),
                    m_registry.shortcut(GlobalShortcutName::toggleRecording()));
}

void DictationHotkey::resolvePersistedCollision() {
    // Dictation gives way here and the meeting shortcut keeps its chord.
    if (collidesWithMeetingHotkey())
        m_registry.reset(GlobalShortcutName::dictate());
}

std::optional<QString> DictationHotkey::dictationRebindRejectionReason(
    const std::optional<GlobalShortcut>& proposed,
    const std::optional<GlobalShortcut>& meetingShortcut) {
    // An empty result means the new chord may be saved; otherwise the text is the reason to show.
    if (!collides(proposed, meetingShortcut))
        return std::nullopt;
    return QStringLiteral(
        "This shortcut is already used by meeting recording, so it was not saved.");
}

std::optional<QString> DictationHotkey::meetingRebindRejectionReason(
    const std::optional<GlobalShortcut>& proposed,
    const std::optional<GlobalShortcut>& dictationShortcut) {
    if (!collides(proposed, dictationShortcut))
        return std::nullopt;
    return QStringLiteral(
        "This shortcut is already used by Sorvel Flow dictation, so it was not saved.");
}

} // namespace sorvel
