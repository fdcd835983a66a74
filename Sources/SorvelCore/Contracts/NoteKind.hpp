#pragma once

namespace sorvel {

// What a note comes from: a recorded two-track meeting or one imported audio file.
enum class NoteKind { meeting, voiceNote };

} // namespace sorvel
