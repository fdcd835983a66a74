#pragma once

#include "SorvelCore/CaptureEngine/AudioStreamDescription.hpp"
#include "SorvelCore/CaptureEngine/InputDevice.hpp"
#include "SorvelCore/CaptureEngine/MicrophoneAuthorization.hpp"
#include "SorvelCore/Support/Log.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

class CAFTrackWriter;

// Records the meeting's microphone track: channel 0 of the chosen (or default) sound-server
// source, as 32-bit float at the source's own rate, into a CAFTrackWriter, reporting the level
// of every buffer (about 4096 frames each). Failures throw SorvelError::captureFailed.
//
// Threads: the sound server's callbacks only copy each buffer into a queue; a capture thread of
// our own appends channel 0 to the writer and calls the level handler, so no disk write happens
// under the sound server's lock. Public calls are made from one controlling thread.
class MicrophoneCapture {
public:
    using LevelHandler = std::function<void(float decibels)>;
    // Told once when the microphone is lost while recording; the text says why. Runs on the
    // capture thread.
    using LostHandler = std::function<void(const std::string& reason)>;

    // Blocking. Checks permission (asking when undecided), connects to the sound server and,
    // when a device UID is given, selects that source (its name must match exactly). Without a
    // UID the server's default source is used, unless it is a sink's monitor (PipeWire may make
    // one the default when no microphone is left): then the first input device stands in, and
    // without one there is no input. An unreachable server fails with its own error.
    // Lines go to the log sink as "[MicrophoneCapture] " + message.
    explicit MicrophoneCapture(std::optional<std::string> deviceUID = std::nullopt,
                               MicrophoneAuthorization authorization = MicrophoneAuthorization(),
                               LogSink log = standardErrorLogSink());
    // Stops first.
    ~MicrophoneCapture();
    MicrophoneCapture(const MicrophoneCapture&) = delete;
    MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

    // Replaces the level handler; applies from the next buffer. Called on the capture thread.
    void setOnLevel(LevelHandler handler);
    // Replaces the lost-microphone handler (see start).
    void setOnLost(LostHandler handler);

    // The description of the track file for the selected input: mono, the input's rate and
    // sample type. All zero when the server has no source at all (the writer refuses it).
    AudioStreamDescription fileFormat() const;

    // Blocking. Attaches the writer and starts recording. A chosen device that is gone by now
    // fails with the same not-found error as the constructor, also when the server would
    // quietly record another source instead; nothing of that other source is written. Without
    // a chosen device, a stream the server connects to a monitor fails the start as well.
    //
    // While recording, the server may move the stream when its source goes away. A move to
    // another input device is logged and recording goes on, unless the user chose a device:
    // then, as for a move onto a monitor (which would record the computer's output as the
    // microphone) and for a stream the server ends, the microphone is lost. The track keeps
    // what was recorded up to the move and nothing after it; the loss is logged and reported
    // once to the lost handler. On failure the writer stays attached (its owner closes it)
    // and nothing records.
    void start(std::shared_ptr<CAFTrackWriter> writer);

    // Blocking; never fails; safe in every state and more than once. Ends the recording, appends
    // what already arrived, detaches the writer and closes it (at most once).
    void stop();

    // The machine's input devices (sources that are not a sink's monitor) sorted by name,
    // case-insensitively with digits compared by value ("Mic 2" before "Mic 10"). Empty when
    // the sound server cannot be reached. Blocking.
    static std::vector<InputDevice> availableInputDevices();

    // The track description derived from an input description: channel 0 only, packed and
    // interleaved, max(1, bits / 8) bytes per frame.
    static AudioStreamDescription cafFileFormat(const AudioStreamDescription& input);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sorvel
