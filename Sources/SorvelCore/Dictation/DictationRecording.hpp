#pragma once

#include <filesystem>
#include <optional>

namespace sorvel {

// Records the microphone for one push-to-talk utterance into a WAV file. The dictation
// controller starts it on the trigger and stops it when the trigger is released.
class DictationRecording {
public:
    virtual ~DictationRecording() = default;

    // Begins a recording and returns within milliseconds; any thread. Throws
    // SorvelError::captureFailed.
    virtual void start() = 0;

    // Ends the recording and gives the file of a usable take, or none. Blocks the calling
    // thread for the recording's tail: never call it on the GUI thread. Never throws.
    virtual std::optional<std::filesystem::path> stop() = 0;
};

} // namespace sorvel
