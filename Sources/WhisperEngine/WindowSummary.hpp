#pragma once

namespace sorvel::whisper {

// What happened to one window of a long-form transcription.
struct WindowSummary {
    double startSeconds = 0;    // where the window starts in the audio
    double durationSeconds = 0; // audio in the window (30 s except for the last one)
    double temperature = 0;     // of the decoding that was kept
    int attemptCount = 0;       // decodings tried (1 = no fallback)
    double averageLogProbability = 0;
    double compressionRatio = 0;
    double noSpeechProbability = 0;
    bool skippedAsSilence = false;
    double seekSeconds = 0; // where the next window starts
};

} // namespace sorvel::whisper
