/*
 * Maps each kind to its stored text and back. The match is exact, so "Meeting" gives none;
 * changing either text would make existing history records undecodable.
 */
#include "SorvelApp/Support/NoteHistoryKind.hpp"

namespace sorvel {

std::string_view noteHistoryKindRawValue(NoteHistoryKind kind) {
    return kind == NoteHistoryKind::meeting ? "meeting" : "voiceNote";
}

std::optional<NoteHistoryKind> noteHistoryKindFromRawValue(std::string_view rawValue) {
    if (rawValue == "meeting")
        return NoteHistoryKind::meeting;
    if (rawValue == "voiceNote")
        return NoteHistoryKind::voiceNote;
    return std::nullopt;
}

} // namespace sorvel
