/*
 * Maps each permission kind to its fixed texts, symbol name and settings place. Each lookup is a
 * switch without a default, so a compiler that checks enum switches can point out a kind that was
 * added but not handled. The return after each switch is reached only by a value outside the enum.
 * The functions keep no state, and only fromRawValue() builds on another one, searching through
 * rawValue().
 */
#include "SorvelApp/Onboarding/PermissionKind.hpp"

namespace sorvel::PermissionKinds {

QString rawValue(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::microphone:
        return QStringLiteral("microphone");
    case PermissionKind::systemAudio:
        return QStringLiteral("systemAudio");
    case PermissionKind::accessibility:
        return QStringLiteral("accessibility");
    case PermissionKind::inputMonitoring:
        return QStringLiteral("inputMonitoring");
    case PermissionKind::notifications:
        return QStringLiteral("notifications");
    }
    return {};
}

// Reverses rawValue() by trying each entry of allCases, so the two cannot drift apart, but a new
// kind is found here only once it is in that array too. "systemAudio" matches on the second pass;
// "SystemAudio" matches none and gives nullopt.
std::optional<PermissionKind> fromRawValue(const QString& raw) {
    for (PermissionKind kind : allCases) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

// Display text, kept apart from the raw value: rewording a title does not affect fromRawValue().
QString title(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::microphone:
        return QStringLiteral("Microphone");
    case PermissionKind::systemAudio:
        return QStringLiteral("System Audio Recording");
    case PermissionKind::accessibility:
        return QStringLiteral("Accessibility");
    case PermissionKind::inputMonitoring:
        return QStringLiteral("Input Monitoring");
    case PermissionKind::notifications:
        return QStringLiteral("Notifications (optional)");
    }
    return {};
}

QString explanation(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::microphone:
        return QStringLiteral("Capture your voice through the microphone you choose.");
    case PermissionKind::systemAudio:
        // The adjacent literals join into one string, so the space before each closing quote is
        // what separates the words at the break.
        return QStringLiteral("Capture the other side of the meeting. Sorvel records what your "
                              "computer plays through the sound server, never the screen.");
    case PermissionKind::accessibility:
        return QStringLiteral("Let optional dictation insert text into the app you are using. "
                              "This is not needed to record a meeting.");
    case PermissionKind::inputMonitoring:
        return QStringLiteral("Detect the Fn key for optional dictation. An ordinary keyboard "
                              "shortcut does not need this permission.");
    case PermissionKind::notifications:
        return QStringLiteral("Get recording and processing notices outside the app. Recording "
                              "still works without notifications.");
    }
    return {};
}

// These names must match the keys in SymbolIcon's theme table exactly. One that is missing there
// still shows, but as a ring with its first letter instead of a theme icon.
QString symbol(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::microphone:
        return QStringLiteral("mic.fill");
    case PermissionKind::systemAudio:
        return QStringLiteral("speaker.wave.2.fill");
    case PermissionKind::accessibility:
        return QStringLiteral("accessibility");
    case PermissionKind::inputMonitoring:
        return QStringLiteral("keyboard");
    case PermissionKind::notifications:
        return QStringLiteral("bell");
    }
    return {};
}

// Chosen separately from settingsCaption(): a change to where a kind leads needs the same change
// in the caption, or the button and its text will disagree.
SystemSettingsPlace settingsPlace(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::microphone:
        return SystemSettingsPlace::soundInput;
    case PermissionKind::systemAudio:
        return SystemSettingsPlace::soundOutput;
    case PermissionKind::accessibility:
        return SystemSettingsPlace::accessibility;
    case PermissionKind::inputMonitoring:
        return SystemSettingsPlace::inputMonitoring;
    case PermissionKind::notifications:
        return SystemSettingsPlace::notifications;
    }
    // The enum return type has no empty value to give, so a value outside the enum falls back to
    // the microphone's place.
    return SystemSettingsPlace::soundInput;
}

QString settingsCaption(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::microphone:
        return QStringLiteral("Settings → Sound → Input");
    case PermissionKind::systemAudio:
        return QStringLiteral("Settings → Sound → Output");
    case PermissionKind::accessibility:
        return QStringLiteral("Settings → Accessibility");
    case PermissionKind::inputMonitoring:
        // The one caption that names a terminal and a group instead of a path through Settings.
        return QStringLiteral("Terminal → input group");
    case PermissionKind::notifications:
        return QStringLiteral("Settings → Notifications");
    }
    return {};
}

} // namespace sorvel::PermissionKinds
