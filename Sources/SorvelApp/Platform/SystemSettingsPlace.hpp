#pragma once

namespace sorvel {

// The places of the system settings the application sends the user to.
enum class SystemSettingsPlace {
    soundInput,
    soundOutput,
    accessibility,
    notifications,
    // Linux has no settings page for reading keyboard input devices; our own dialog explains
    // the input group instead.
    inputMonitoring,
};

} // namespace sorvel
