#pragma once

#include "SorvelApp/Platform/SystemSettingsPlace.hpp"

#include <QString>

#include <array>
#include <optional>

namespace sorvel {

// The permissions the guidance walks the user through. The raw value of a kind is its case name.
enum class PermissionKind {
    microphone,
    systemAudio,
    accessibility,
    inputMonitoring,
    notifications
};

namespace PermissionKinds {

// Every kind, in the order the guidance shows and probes them.
inline constexpr std::array<PermissionKind, 5> allCases{
    PermissionKind::microphone, PermissionKind::systemAudio, PermissionKind::accessibility,
    PermissionKind::inputMonitoring, PermissionKind::notifications};

QString rawValue(PermissionKind kind);
// The kind whose raw value is exactly `raw` (letter case counts); none otherwise.
std::optional<PermissionKind> fromRawValue(const QString& raw);

QString title(PermissionKind kind);
QString explanation(PermissionKind kind);
// The symbol name the guidance draws next to the kind (see SymbolPainter).
QString symbol(PermissionKind kind);
// Where "Open Settings" sends the user for this kind.
SystemSettingsPlace settingsPlace(PermissionKind kind);
// The caption under the settings button: the path to the place in the settings.
QString settingsCaption(PermissionKind kind);

} // namespace PermissionKinds

} // namespace sorvel
