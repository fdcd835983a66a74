#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sorvel {

// What a note says about its recording besides the transcript.
struct NoteMetadata {
    std::string title;
    // The other side's label (a SpeakerLabels value).
    std::string participantsLabel;
    // The language code the transcriber reported, or "unknown".
    std::string detectedLanguage;
    // Name of the speech model variant that transcribed the audio.
    std::string whisperModel;
    std::vector<std::string> tags;
    // Length of the source audio; voice notes only.
    std::optional<double> durationSeconds;
    // File name of the imported audio; voice notes only.
    std::optional<std::string> sourceFilename;

    friend bool operator==(const NoteMetadata&, const NoteMetadata&) = default;
};

} // namespace sorvel
