/*
 * Maps the note layouts to their raw texts and back, the reverse by searching the listed layouts.
 */
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// The layout of a vault note.
enum class NoteTemplate { generic, varnistel };

inline constexpr std::array<NoteTemplate, 2> allNoteTemplates{NoteTemplate::generic,
                                                              NoteTemplate::varnistel};

inline std::string_view rawValue(NoteTemplate value) {
    // Everything but generic gives "varnistel", so a third layout needs its own branch here as
    // well as a list entry.
    return value == NoteTemplate::generic ? "generic" : "varnistel";
}

// Exact and case-sensitive.
inline std::optional<NoteTemplate> noteTemplateFromRawValue(std::string_view raw) {
    for (const auto value : allNoteTemplates)
        if (rawValue(value) == raw)
            return value;
    return std::nullopt;
}

} // namespace sorvel
