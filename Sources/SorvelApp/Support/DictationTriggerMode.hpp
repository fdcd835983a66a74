#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sorvel {

// What starts a dictation: holding the Fn key, or the dictation keyboard shortcut.
enum class DictationTriggerMode { fnKey, keyboardShortcut };

inline constexpr std::array<DictationTriggerMode, 2> allDictationTriggerModes{
    DictationTriggerMode::fnKey, DictationTriggerMode::keyboardShortcut};

inline std::string_view rawValue(DictationTriggerMode mode) {
    return mode == DictationTriggerMode::fnKey ? "fnKey" : "keyboardShortcut";
}

// Exact and case-sensitive; any other text is no mode.
inline std::optional<DictationTriggerMode> dictationTriggerModeFromRawValue(std::string_view raw) {
    for (const auto mode : allDictationTriggerModes)
        if (rawValue(mode) == raw)
            return mode;
    return std::nullopt;
}

} // namespace sorvel
