#pragma once

#include "SorvelCore/CaptureEngine/CaptureEngineDriving.hpp"
#include "SorvelCore/CaptureEngine/SessionStore.hpp"
#include "SorvelCore/CaptureEngine/StreamStopReason.hpp"
#include "SorvelCore/Contracts/Clock.hpp"
#include "SorvelCore/Contracts/IDGenerator.hpp"
#include "SorvelCore/Contracts/IdleSleepPreventing.hpp"
#include "SorvelCore/Support/Logger.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

class SystemAudioCapture;

class CAFTrackWriter;
class MicrophoneCapture;
class SerialExecutor;

// Runs one meeting recording: prepares the microphone, creates the session folder, opens
// mic.caf and system.caf, starts system audio and then the microphone, stores each track's
// first-buffer time in the manifest as soon as it is known, keeps the computer awake while
// recording, and at stop judges whether both tracks are usable.
//
// The session folder's lock (FolderLock) is held from the moment the folder exists: no other
// process recovers a live recording. A successful stop hands it on in StoppedSession; a failed
// start or stop lets it go once the session is marked for recovery.
//
// Crash safety: the track files are whole after every buffer, the anchors reach the manifest
// while recording, a session handed on for processing stays interrupted until processing
// finishes, and audio of a failed start is never deleted (written audio stays in place; empty
// track files go to failed/ with a sidecar).
//
// One engine serves one recording: start at most once, stop once after a successful start.
// start, stop and the setters are called one at a time from one controlling thread; start and
// stop block. Audio threads only append to the writers and queue anchor jobs on the
// process-wide "com.sorvel.capture.anchorpersist" queue; they never wait for the manifest.
// Log lines go to the log sink as "[CaptureEngine] " + message.
class CaptureEngine final : public CaptureEngineDriving {
public:
    // What the engine learned about one track at stop.
    struct TrackStats {
        std::string name;
        std::int64_t bytesWritten = 0;
        int appendFailureCount = 0;
        std::optional<std::string> firstAppendError;
        // Why the track's capture stream died; only the system track ever has one.
        std::optional<std::string> streamFailure;
        // The track ended at its first failed write and the write-failed handler's owner ended
        // the recording in response: its failed appends do not make the audio unusable.
        bool endedAtWriteFailure = false;
    };

    // Makes the microphone capture for a device UID (none: the default input). Throws as the
    // microphone capture does. Tests replace it to reach failure points of a real capture.
    using MicrophoneFactory =
        std::function<std::unique_ptr<MicrophoneCapture>(const std::optional<std::string>&)>;

    // Every unusable-audio failure's message begins with this; the application tells that
    // failure from others by it.
    static constexpr const char* unusableAudioFailurePrefix = "Capture produced unusable audio";
    static constexpr const char* micTrackName = "mic.caf";
    static constexpr const char* systemTrackName = "system.caf";
    static constexpr const char* idleSleepReason = "Sorvel is recording a meeting";
    static constexpr const char* userStoppedStreamFailure =
        "the user stopped system-audio capture (the sound server stopped the capture stream); "
        "audio after that point is missing";

    // The queue every anchor write runs on, created on first use.
    static SerialExecutor& anchorPersistQueue();

    // Stores the collaborators; no capture, no folder. An empty factory makes the real
    // microphone capture.
    CaptureEngine(SessionStore sessionStore, std::shared_ptr<const Clock> clock,
                  std::shared_ptr<const IDGenerator> ids,
                  std::shared_ptr<IdleSleepPreventing> idleSleepPreventer,
                  MicrophoneFactory makeMicrophone = {}, LogSink log = standardErrorLogSink());
    // Stops running captures (closing the files) and ends idle-sleep prevention; the
    // manifest is left as it is.
    ~CaptureEngine() override;
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    // Blocking. Throws SorvelError::captureFailed ("Could not initialize microphone capture:
    // ..." before any folder exists), or the failing step's own error after a failed start was
    // cleaned up: status interrupted when audio was written, else failed with the empty track
    // files moved to failed/ (interrupted when one could not be moved).
    std::filesystem::path start(const CaptureScope& scope,
                                const std::optional<std::string>& micDeviceUID) override;
    // Blocking. Ends both captures and idle-sleep prevention, writes the anchors, and judges
    // the tracks: unusable audio leaves the session interrupted, lets its lock go and throws
    // captureFailed with unusableAudioFailurePrefix; usable audio leaves it interrupted when
    // willAutoProcess, else finished, and returns the manifest as re-read from disk with the
    // still-held lock.
    StoppedSession stop(bool willAutoProcess) override;
    // Stores the handler and hands it at once to a running microphone capture.
    void setOnLevel(LevelHandler handler) override;
    // Stores the handler and hands it at once to a running system capture. While one is
    // installed, a user stop of the system stream does not make the track unusable. It runs on
    // the system capture's queue: move the work to another thread (calling stop from it
    // throws).
    void setOnSystemStreamStopped(StreamStoppedHandler handler) override;
    // Stores the handler and hands it at once to a running microphone capture. It runs on the
    // capture thread of the microphone: move the work to another thread. A lost microphone
    // keeps what its track recorded and leaves the audio usable.
    void setOnMicrophoneLost(MicrophoneLostHandler handler) override;
    // Stores the handler for the running and later recording. While one is installed, a
    // track's first failed write ends that track there (its file stays whole up to the last
    // good write), is logged and told to the handler once per recording, and the failures do
    // not make the audio unusable: the handler's owner ends the recording in response. Without
    // one, failed appends are only counted and judged at stop. It runs on an audio thread.
    void setOnWriteFailed(WriteFailedHandler handler) override;

    // The system track's stream failure for a stop reason (none when the stream did not stop
    // by itself, or the user stopped it while a stream-stopped handler is installed).
    static std::optional<std::string>
    streamFailureDescription(const std::optional<StreamStopReason>& reason,
                             bool autoStopHandlerInstalled);
    // Every problem of the tracks, microphone first, joined with "; "; none when the audio is
    // usable.
    static std::optional<std::string> failureDescription(const std::vector<TrackStats>& tracks);

private:
    // What the write-failed handler and the judgement at stop share with the audio threads.
    struct WriteFailureWatch;

    void installWriteFailureWatch(const std::shared_ptr<CAFTrackWriter>& writer,
                                  const std::string& name);
    void installAnchorPersistence(const std::shared_ptr<CAFTrackWriter>& micWriter,
                                  const std::shared_ptr<CAFTrackWriter>& systemWriter);
    void abortStartup(const std::filesystem::path& dir,
                      const std::shared_ptr<CAFTrackWriter>& micWriter,
                      const std::shared_ptr<CAFTrackWriter>& systemWriter);
    void log(const std::string& message) const;

    const SessionStore sessionStore_;
    const std::shared_ptr<const Clock> clock_;
    const std::shared_ptr<const IDGenerator> ids_;
    const std::shared_ptr<IdleSleepPreventing> idleSleepPreventer_;
    const MicrophoneFactory makeMicrophone_;
    const Logger log_;

    std::unique_ptr<MicrophoneCapture> micCapture_;
    std::unique_ptr<SystemAudioCapture> systemCapture_;
    std::optional<std::filesystem::path> sessionDir_;
    std::shared_ptr<FolderLock> sessionLock_;
    std::shared_ptr<IdleSleepToken> idleSleepToken_;
    std::shared_ptr<CAFTrackWriter> micWriter_;
    std::shared_ptr<CAFTrackWriter> systemWriter_;
    LevelHandler onLevelHandler_;
    StreamStoppedHandler onSystemStreamStoppedHandler_;
    MicrophoneLostHandler onMicrophoneLostHandler_;
    const std::shared_ptr<WriteFailureWatch> writeFailureWatch_;
};

} // namespace sorvel
