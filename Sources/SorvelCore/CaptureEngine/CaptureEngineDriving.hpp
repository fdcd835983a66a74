#pragma once

#include "SorvelCore/Contracts/CaptureScope.hpp"
#include "SorvelCore/Contracts/SessionManifest.hpp"
#include "SorvelCore/Support/FolderLock.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sorvel {

// The recording coordinator's view of a capture engine. start and stop block (run them on a
// worker thread); the coordinator calls every member one at a time.
class CaptureEngineDriving {
public:
    struct StoppedSession {
        std::filesystem::path dir;
        SessionManifest manifest;
        // The session folder's lock, still held since the folder was made; hand it to
        // processing (RecordedSessionProcessor::Request::heldLock) so no other process can
        // take the session in between. None when the engine holds no lock.
        std::shared_ptr<FolderLock> lock = nullptr;
    };

    // Receives the microphone level in dBFS; may run on any thread.
    using LevelHandler = std::function<void(float decibels)>;
    // Told when the system-audio stream ends from outside the program; may run on any thread.
    using StreamStoppedHandler = std::function<void()>;
    // Told when the microphone is lost while recording (the track ends there, the recording
    // goes on); may run on any thread.
    using MicrophoneLostHandler = std::function<void()>;
    // Told once per recording when a track's file could not be written (its first failed
    // append), with the system's error number (0 when the file system did not give one); may
    // run on any thread.
    using WriteFailedHandler = std::function<void(int errorNumber)>;

    virtual ~CaptureEngineDriving() = default;

    // Starts recording; returns the new session folder. Throws on failure.
    virtual std::filesystem::path start(const CaptureScope& scope,
                                        const std::optional<std::string>& micDeviceUID) = 0;
    // Stops recording; returns the session folder and its manifest. Throws on failure.
    virtual StoppedSession stop(bool willAutoProcess) = 0;
    // Installs or removes (empty) the level handler. The default does nothing.
    virtual void setOnLevel(LevelHandler) {}
    // Installs or removes (empty) the stream-stopped handler. The default does nothing.
    virtual void setOnSystemStreamStopped(StreamStoppedHandler) {}
    // Installs or removes (empty) the microphone-lost handler. The default does nothing.
    virtual void setOnMicrophoneLost(MicrophoneLostHandler) {}
    // Installs or removes (empty) the write-failed handler. The default does nothing.
    virtual void setOnWriteFailed(WriteFailedHandler) {}
};

} // namespace sorvel
