#pragma once

namespace sorvel {

// The platform side of one dictation take: the microphone recorded into one WAV file (16 kHz,
// mono, 16-bit PCM). Made by a DictationAudioRecorderFactory for its file.
//
// record() and stop() may be called from different threads; stop() may be called more than
// once and concurrently (later calls return once the first has finished).
class DictationAudioRecorder {
public:
    // A recorder that never recorded removes the file it created (it holds no audio); one that
    // recorded and was not stopped stops first. Blocking.
    virtual ~DictationAudioRecorder() = default;

    // Starts recording into the file. Blocking for at most a few seconds. False when the
    // platform refuses to record; the recorder is then of no further use.
    virtual bool record() = 0;

    // Ends the recording and completes the file. Blocking; never fails.
    virtual void stop() = 0;
};

} // namespace sorvel
