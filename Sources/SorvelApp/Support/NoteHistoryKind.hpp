#pragma once

#include <optional>
#include <string_view>

namespace sorvel {

// What a produced note was made from; stored as its raw value.
enum class NoteHistoryKind { meeting, voiceNote };

// "meeting" or "voiceNote".
std::string_view noteHistoryKindRawValue(NoteHistoryKind kind);
// The kind of a raw value; none for any other text.
std::optional<NoteHistoryKind> noteHistoryKindFromRawValue(std::string_view rawValue);

} // namespace sorvel
