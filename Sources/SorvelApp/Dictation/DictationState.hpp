#pragma once

namespace sorvel {

// Where a push-to-talk dictation stands.
enum class DictationState {
    idle,               // nothing in progress; a press may start a dictation
    listening,          // the microphone is recorded and the listening pill shows
    transcribing,       // the take is being stopped and turned into text
    inserting,          // a non-empty transcript is filed and delivered
    needsAccessibility, // the last press found the accessibility permission missing
    cancelling,         // the take is being stopped and thrown away
};

} // namespace sorvel
