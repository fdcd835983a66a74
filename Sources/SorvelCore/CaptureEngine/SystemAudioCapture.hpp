#pragma once

#include "SorvelCore/CaptureEngine/AudioStreamDescription.hpp"
#include "SorvelCore/CaptureEngine/StreamStopReason.hpp"
#include "SorvelCore/Contracts/CaptureScope.hpp"
#include "SorvelCore/Platform/SinkInputInfo.hpp"
#include "SorvelCore/Support/MonotonicClock.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sorvel {

class CAFTrackWriter;

// Records what the computer plays into system.caf as 48 kHz stereo 32-bit float, through the
// sound server:
// - the whole system: one record stream on the default output's monitor;
// - chosen applications: one monitor stream per playback stream of a chosen application
//   (streams of this process excepted), attached as such streams appear and dropped quietly
//   when they end.
// Whatever the streams deliver is mixed on our own clock, in 10 ms blocks, into one track
// that starts when the capture starts and keeps running in silence while nothing plays, so
// the time line stays continuous and a quiet call is not "no audio".
//
// An application is known by its identity: the stream's "application.id", else its
// "application.process.binary".
//
// When our capture ends on its own the reason is recorded (the first one wins) and the
// stream-stopped handler is told once: userStopped when one of our record streams was ended
// from outside while what it watches still exists (pactl kill-source-output), a failure with
// the sound server's text otherwise (output removed, server gone). No audio is written after
// that.
//
// Threads: start, stop and the reason getter are called from one controlling thread (any
// thread but the capture's own queue). Audio is mixed and appended on the capture's serial
// queue "com.sorvel.capture.systemaudio", which also runs the stream bookkeeping and calls
// the stream-stopped handler (outside every lock); the handler must not call stop() itself.
// The sound server's callbacks only copy audio and post work to that queue.
class SystemAudioCapture {
public:
    using StreamStopReason = sorvel::StreamStopReason;

    // One application that can be chosen for capture.
    struct AvailableApplication {
        std::string bundleID;
        std::string name;
        friend bool operator==(const AvailableApplication&, const AvailableApplication&) = default;
    };

    static constexpr double sampleRate = 48000;
    static constexpr std::uint32_t channelCount = 2;
    // How long one mixed block lasts, and the audio a stream must have buffered before it is
    // mixed in (it absorbs the server's delivery jitter).
    static constexpr std::uint32_t blockFrames = 480;
    static constexpr std::uint32_t jitterBufferFrames = 9600;

    // Interleaved packed 32-bit float, "lpcm", flags 9, 4 bytes per channel per frame.
    static AudioStreamDescription audioFormat(double sampleRateHz, std::uint32_t channelCount);

    // The writer is fixed for the life of the capture; nothing is recorded yet. The track's
    // time line and the mix interval are measured on `clock` (tests pass a manual one).
    explicit SystemAudioCapture(
        std::shared_ptr<CAFTrackWriter> writer,
        std::shared_ptr<const MonotonicClock> clock = systemMonotonicClock());
    // Stops first.
    ~SystemAudioCapture();
    SystemAudioCapture(const SystemAudioCapture&) = delete;
    SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

    // Replaces the handler told when the capture ends on its own.
    void setOnStreamStopped(std::function<void()> handler);

    // Blocking. Connects to the sound server and starts recording the scope; when it returns,
    // the first block of the track is written. Throws SorvelError::captureFailed when the
    // sound server cannot be reached or queried, when there is no default output, when no
    // chosen application is open, or when a record stream cannot start. A failed start
    // records nothing and leaves the writer open (its owner closes it). Called at most once.
    void start(const CaptureScope& scope);

    // Blocking; never fails; idempotent. Writes the blocks due so far, ends every record
    // stream and closes the writer. A stream the server ended before the call counts as ended
    // on its own (its reason is recorded and the handler told) even when that report had not
    // been handled yet.
    void stop();

    std::optional<StreamStopReason> streamStopReason() const;

    // Blocking. Takes in every end of our streams that the sound server reported before this
    // call (their reports travel on the server's thread and would otherwise be handled a moment
    // later), so a stop from outside just before the recording's end still counts. Never call
    // it from the stream-stopped handler.
    void catchUpWithServer();

    // Blocking. The applications now playing sound (streams of this process excepted), one
    // per identity, named by the first stream's "application.name" (the identity when it has
    // none), sorted by name as a file browser sorts. Throws PulseAudioError when the sound
    // server cannot be reached or queried.
    static std::vector<AvailableApplication> liveAvailableApplications();

    // --- The decisions above, exposed for tests ---

    // The requested identities of a scope, sorted; none for the whole system and for an
    // empty list.
    static std::vector<std::string> includedBundleIDs(const CaptureScope& scope);
    // The requested identities (sorted) that are open now; throws the "None of the selected
    // apps" failure when none is.
    static std::vector<std::string> resolveFilterScope(const std::vector<std::string>& requested,
                                                       const std::set<std::string>& open);
    // The identity of a playback stream; empty when its client named neither.
    static std::string applicationIdentity(const SinkInputInfo& input);
    static std::vector<AvailableApplication>
    availableApplications(const std::vector<SinkInputInfo>& inputs, long ownProcessID);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sorvel
