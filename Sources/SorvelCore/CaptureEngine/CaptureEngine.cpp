/*
 * Records a meeting as two tracks, one for the microphone and one for system audio, and settles
 * the session's status when recording ends or fails to start. The two track writers are the
 * meeting point: captures append to them, while the engine installs callbacks on them and reads
 * their counters and first-buffer times. start() keeps captures and writers in locals until both
 * captures run, so a failing step passes whatever exists to abortStartup(). Both endings follow
 * one order: silence the audio sources, drain the anchor queue, read the writers, then write
 * anchors and status. The session lock outlives those steps.
 */
#include "SorvelCore/CaptureEngine/CaptureEngine.hpp"

#include "SorvelCore/CaptureEngine/CAFTrackWriter.hpp"
#include "SorvelCore/CaptureEngine/CaptureStartFailure.hpp"
#include "SorvelCore/CaptureEngine/MicrophoneCapture.hpp"
#include "SorvelCore/CaptureEngine/SystemAudioCapture.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Platform/FailedAudioFolder.hpp"
#include "SorvelCore/Support/SerialExecutor.hpp"

#include <mutex>
#include <set>
#include <utility>

namespace sorvel {

// Held through a shared_ptr that the writers' callbacks copy, so it stays valid for an audio
// thread whatever happens to the engine. The lock guards all the other fields.
struct CaptureEngine::WriteFailureWatch {
    std::mutex lock;
    WriteFailedHandler handler;
    // Covers both tracks together and is never reset, which fits an engine that serves one
    // recording.
    bool told = false;
    // Tracks ended at a failed write while a handler was installed.
    std::set<std::string> endedTracks;

    bool ended(const std::string& name) {
        std::lock_guard guard(lock);
        return endedTracks.contains(name);
    }
};

namespace {

// A missing writer reads the same as a writer that has no first buffer yet, so callers can pass an
// expired weak pointer's lock() result directly.
std::optional<double> firstBufferTimeOf(const std::shared_ptr<CAFTrackWriter>& writer) {
    return writer ? writer->firstBufferTime() : std::nullopt;
}

// Without a writer the counters keep their defaults, and failureDescription() then reports the
// track as having received no audio.
CaptureEngine::TrackStats statsOf(const std::string& name,
                                  const std::shared_ptr<CAFTrackWriter>& writer,
                                  std::optional<std::string> streamFailure,
                                  bool endedAtWriteFailure) {
    CaptureEngine::TrackStats stats;
    stats.name = name;
    stats.endedAtWriteFailure = endedAtWriteFailure;
    if (writer) {
        stats.bytesWritten = writer->bytesWritten();
        stats.appendFailureCount = writer->appendFailureCount();
        stats.firstAppendError = writer->firstAppendError();
    }
    stats.streamFailure = std::move(streamFailure);
    return stats;
}

// An empty handler must stay empty: wrapped in the lambda it would look installed, and calling it
// would throw std::bad_function_call. The text passed by the capture is dropped because the
// engine's handler takes no argument.
MicrophoneCapture::LostHandler lostHandlerFor(const CaptureEngine::MicrophoneLostHandler& handler) {
    if (!handler)
        return {};
    return [handler](const std::string&) { handler(); };
}

// Every queued anchor job has finished when this returns.
void drainAnchorPersistQueue() {
    // The queue runs its jobs in order, so this empty job can only finish after those queued
    // before it.
    CaptureEngine::anchorPersistQueue().sync([] {});
}

} // namespace

SerialExecutor& CaptureEngine::anchorPersistQueue() {
    // One queue for the whole process: draining it also waits for anchor jobs queued by other
    // engines.
    static SerialExecutor queue("com.sorvel.capture.anchorpersist");
    return queue;
}

// The default factory copies the log sink before log_ moves it away. Members initialize in
// declaration order, so makeMicrophone_ must stay declared before log_, or the factory would
// capture a moved-from sink.
CaptureEngine::CaptureEngine(SessionStore sessionStore, std::shared_ptr<const Clock> clock,
                             std::shared_ptr<const IDGenerator> ids,
                             std::shared_ptr<IdleSleepPreventing> idleSleepPreventer,
                             MicrophoneFactory makeMicrophone, LogSink log)
    : sessionStore_(std::move(sessionStore)), clock_(std::move(clock)), ids_(std::move(ids)),
      idleSleepPreventer_(std::move(idleSleepPreventer)),
      makeMicrophone_(makeMicrophone ? std::move(makeMicrophone)
                                     : [log](const std::optional<std::string>& deviceUID) {
                                           return std::make_unique<MicrophoneCapture>(
                                               deviceUID, MicrophoneAuthorization(), log);
                                       }),
      log_("CaptureEngine", std::move(log)),
      writeFailureWatch_(std::make_shared<WriteFailureWatch>()) {}

// For an engine dropped while still recording. After stop() the captures and the token are already
// reset, so nothing here runs.
CaptureEngine::~CaptureEngine() {
    if (micCapture_)
        micCapture_->stop();
    if (systemCapture_)
        systemCapture_->stop();
    if (idleSleepToken_)
        idleSleepToken_->end();
}

void CaptureEngine::log(const std::string& message) const {
    log_(message);
}

std::filesystem::path CaptureEngine::start(const CaptureScope& scope,
                                           const std::optional<std::string>& micDeviceUID) {
    std::unique_ptr<MicrophoneCapture> mic;
    try {
        // Made before the session folder because the folder's manifest needs the microphone's
        // sample rate, and so that a failure here leaves nothing to clean up. The most derived
        // exception type is caught first; the SorvelError handler would otherwise take a
        // CaptureStartFailure and lose its kind.
        mic = makeMicrophone_(micDeviceUID);
    } catch (const CaptureStartFailure& failure) {
        // The server's kind of trouble stays with the longer message.
        throw failure.withMessage("Could not initialize microphone capture: " + failure.message());
    } catch (const SorvelError& error) {
        throw SorvelError::captureFailed("Could not initialize microphone capture: " +
                                         error.message());
    } catch (const std::exception& error) {
        throw SorvelError::captureFailed(std::string("Could not initialize microphone capture: ") +
                                         error.what());
    }
    // Setters called before start() could only store their handlers, so they are passed on here,
    // before the first buffer can arrive.
    mic->setOnLevel(onLevelHandler_);
    mic->setOnLost(lostHandlerFor(onMicrophoneLostHandler_));

    const AudioStreamDescription micFormat = mic->fileFormat();
    const AudioStreamDescription systemFormat = SystemAudioCapture::audioFormat(
        SystemAudioCapture::sampleRate, SystemAudioCapture::channelCount);

    auto created = sessionStore_.createSession(*clock_, *ids_, micFormat.sampleRateHz, 1);
    const std::filesystem::path dir = created.directory;
    sessionDir_ = dir;
    // Stored before any later step can fail, because abortStartup() takes the lock from this
    // member.
    sessionLock_ = std::make_shared<FolderLock>(std::move(created.lock));

    std::shared_ptr<CAFTrackWriter> micWriter;
    try {
        micWriter = std::make_shared<CAFTrackWriter>(dir / micTrackName, micFormat);
    } catch (...) {
        // No writer exists to pass, but abortStartup() looks for track files by path, so a file
        // left by the failed constructor is still found.
        abortStartup(dir, nullptr, nullptr);
        throw;
    }
    std::shared_ptr<CAFTrackWriter> systemWriter;
    try {
        systemWriter = std::make_shared<CAFTrackWriter>(dir / systemTrackName, systemFormat);
    } catch (...) {
        abortStartup(dir, micWriter, nullptr);
        throw;
    }
    // Callbacks go in before either capture starts; a first buffer or first failure arriving
    // earlier would go unnoticed.
    installAnchorPersistence(micWriter, systemWriter);
    installWriteFailureWatch(micWriter, micTrackName);
    installWriteFailureWatch(systemWriter, systemTrackName);

    auto system = std::make_unique<SystemAudioCapture>(systemWriter);
    system->setOnStreamStopped(onSystemStreamStoppedHandler_);
    try {
        system->start(scope);
    } catch (...) {
        abortStartup(dir, micWriter, systemWriter);
        throw;
    }
    try {
        mic->start(micWriter);
    } catch (...) {
        // System audio is already running and may have written buffers. It is stopped first so
        // that nothing appends while abortStartup() closes the writers and judges their byte
        // counts.
        system->stop();
        abortStartup(dir, micWriter, systemWriter);
        throw;
    }

    // Only now do the setters reach live captures and does stop() have something to end.
    micCapture_ = std::move(mic);
    systemCapture_ = std::move(system);
    micWriter_ = std::move(micWriter);
    systemWriter_ = std::move(systemWriter);
    if (!idleSleepToken_)
        idleSleepToken_ = idleSleepPreventer_->begin(idleSleepReason);
    return dir;
}

// Each track's first buffer queues one job, and the job reads both times when it runs. If the
// microphone starts at 10.0 and system audio at 10.3, the first job may store just 10.0; the
// second finds both.
void CaptureEngine::installAnchorPersistence(const std::shared_ptr<CAFTrackWriter>& micWriter,
                                             const std::shared_ptr<CAFTrackWriter>& systemWriter) {
    // Weak: the writers hold this callback.
    std::weak_ptr<CAFTrackWriter> weakMic = micWriter;
    std::weak_ptr<CAFTrackWriter> weakSystem = systemWriter;
    // Captures copies instead of the engine, so a queued job does not depend on the engine's
    // lifetime.
    auto onFirstBuffer = [store = sessionStore_, dir = *sessionDir_, weakMic, weakSystem] {
        // Runs on an audio thread: only queue the manifest write.
        anchorPersistQueue().async([store, dir, weakMic, weakSystem] {
            try {
                store.updateFirstBufferTimes(dir, firstBufferTimeOf(weakMic.lock()),
                                             firstBufferTimeOf(weakSystem.lock()));
            } catch (const std::exception&) {
                // Progress only: stop writes the anchors again.
            }
        });
    };
    micWriter->setOnFirstBuffer(onFirstBuffer);
    systemWriter->setOnFirstBuffer(onFirstBuffer);
}

void CaptureEngine::installWriteFailureWatch(const std::shared_ptr<CAFTrackWriter>& writer,
                                             const std::string& name) {
    // Weak: the writer holds this callback.
    std::weak_ptr<CAFTrackWriter> weakWriter = writer;
    writer->setOnFirstFailure(
        [watch = writeFailureWatch_, weakWriter, name, log = log_](int errorNumber) {
            // Copied under the lock but called after it is released: the mutex is not recursive,
            // so a handler that called setOnWriteFailed() under it would deadlock.
            WriteFailedHandler tell;
            {
                std::lock_guard guard(watch->lock);
                if (!watch->handler)
                    return; // nobody ends the recording: the failures are judged at stop
                watch->endedTracks.insert(name);
                // exchange returns the old value: the first failing track gets false and copies
                // the handler, a second one gets true and only ends its own track.
                if (!std::exchange(watch->told, true))
                    tell = watch->handler;
            }
            const auto ended = weakWriter.lock();
            if (!ended)
                return;
            // Later buffers must not land after a gap: the track ends at its last good write.
            ended->close();
            log(name + ": writing failed after " + std::to_string(ended->bytesWritten()) +
                " audio byte(s) (" + ended->firstAppendError().value_or("unknown") +
                "); the track ends there");
            // Called last, so the track is already marked and closed when the owner reacts by
            // ending the recording.
            if (tell)
                tell(errorNumber);
        });
}

// Either writer may be null, depending on how far start() came. Errors from the session store are
// swallowed here so that the caller's rethrow delivers the error that stopped the start.
void CaptureEngine::abortStartup(const std::filesystem::path& dir,
                                 const std::shared_ptr<CAFTrackWriter>& micWriter,
                                 const std::shared_ptr<CAFTrackWriter>& systemWriter) {
    // Let go on return, once the status tells recovery what to do with the session.
    const auto lock = std::exchange(sessionLock_, nullptr);
    for (const auto& writer : {micWriter, systemWriter})
        if (writer)
            writer->close();
    // Comes after closing the writers, so a job queued by a late first buffer cannot write the
    // manifest after the final updates below.
    drainAnchorPersistQueue();

    const auto micTime = firstBufferTimeOf(micWriter);
    const auto systemTime = firstBufferTimeOf(systemWriter);
    if (micTime || systemTime) {
        try {
            sessionStore_.updateFirstBufferTimes(dir, micTime, systemTime);
        } catch (const std::exception&) {
        }
    }

    // Judged by audio bytes, since a track file can exist without any. With 4096 bytes of system
    // audio and none from the microphone, both files stay in place for recovery.
    const bool audioWritten = (micWriter && micWriter->bytesWritten() > 0) ||
                              (systemWriter && systemWriter->bytesWritten() > 0);
    if (audioWritten) {
        log("Capture start failed AFTER audio was recorded; session marked interrupted -- run "
            "`sorvel recover` to turn the partial audio into a note.");
        try {
            sessionStore_.updateStatus(dir, SessionStatus::interrupted);
        } catch (const std::exception&) {
        }
        return;
    }

    bool anyMoveFailed = false;
    const auto reason =
        SorvelError::captureFailed("Capture start failed before any audio was recorded.");
    for (const char* name : {micTrackName, systemTrackName}) {
        const auto file = dir / name;
        std::error_code error;
        // symlink_status does not follow links, so even a dangling link counts as present. The
        // system track is absent when opening the microphone track already failed.
        if (!std::filesystem::exists(std::filesystem::symlink_status(file, error)))
            continue;
        try {
            FailedAudioFolder::preserveFailed(file, dir, reason);
        } catch (const std::exception& failure) {
            log("Could not preserve empty track " + file.string() +
                " under failed/: " + errorTextForm(failure));
            // The loop goes on, so one stuck file does not keep the other from being moved.
            anyMoveFailed = true;
        }
    }
    try {
        sessionStore_.updateStatus(dir, anyMoveFailed ? SessionStatus::interrupted
                                                      : SessionStatus::failed);
    } catch (const std::exception&) {
    }
}

// Works from the members that a successful start() filled. Once the captures are stopped, the
// writers' numbers are final, and the verdict rests on them.
CaptureEngine::StoppedSession CaptureEngine::stop(bool willAutoProcess) {
    if (!sessionDir_)
        throw SorvelError::captureFailed("CaptureEngine.stop() called before start()");
    const std::filesystem::path dir = *sessionDir_;

    // A stream ended from outside just before this stop is still reported by the server.
    if (systemCapture_)
        systemCapture_->catchUpWithServer();
    // Read while the capture still exists; it is reset below.
    const auto reason = systemCapture_ ? systemCapture_->streamStopReason() : std::nullopt;
    const auto streamFailure =
        streamFailureDescription(reason, static_cast<bool>(onSystemStreamStoppedHandler_));

    if (micCapture_)
        micCapture_->stop();
    if (systemCapture_)
        systemCapture_->stop();
    micCapture_.reset();
    systemCapture_.reset();
    if (idleSleepToken_) {
        idleSleepToken_->end();
        idleSleepToken_.reset();
    }
    // Lets queued anchor jobs finish first, so the complete pair written below is the last word in
    // the manifest.
    drainAnchorPersistQueue();

    // The microphone has no stream failure to report: its loss goes through its own handler and
    // does not count against the audio.
    const std::vector<TrackStats> tracks = {
        statsOf(micTrackName, micWriter_, std::nullopt, writeFailureWatch_->ended(micTrackName)),
        statsOf(systemTrackName, systemWriter_, streamFailure,
                writeFailureWatch_->ended(systemTrackName))};
    const auto micTime = firstBufferTimeOf(micWriter_);
    const auto systemTime = firstBufferTimeOf(systemWriter_);
    micWriter_.reset();
    systemWriter_.reset();
    try {
        // A failure to store the anchors does not fail the stop; the tracks are still judged.
        sessionStore_.updateFirstBufferTimes(dir, micTime, systemTime);
    } catch (const std::exception&) {
    }
    for (const auto& track : tracks)
        log(track.name + ": " + std::to_string(track.bytesWritten) + " audio byte(s) written, " +
            std::to_string(track.appendFailureCount) + " append failure(s)");

    if (const auto failure = failureDescription(tracks)) {
        // The session is left to recovery: let go once it is marked.
        const auto lock = std::exchange(sessionLock_, nullptr);
        // Swallowed so that the caller gets the unusable-audio error, which it recognizes by its
        // prefix, and not a manifest error.
        try {
            sessionStore_.updateStatus(dir, SessionStatus::interrupted);
        } catch (const std::exception&) {
        }
        throw SorvelError::captureFailed(std::string(unusableAudioFailurePrefix) + ": " + *failure +
                                         ". Session marked interrupted; files preserved in " +
                                         dir.string());
    }
    // Unlike above, an error here reaches the caller, and the engine then still holds the session
    // lock.
    sessionStore_.updateStatus(dir, willAutoProcess ? SessionStatus::interrupted
                                                    : SessionStatus::finished);
    // Braced initializers are evaluated left to right, so the lock leaves the engine only after
    // the manifest has loaded. If loading throws, the lock stays in sessionLock_.
    return {dir, sessionStore_.loadManifest(dir), std::exchange(sessionLock_, nullptr)};
}

void CaptureEngine::setOnLevel(LevelHandler handler) {
    onLevelHandler_ = std::move(handler);
    if (micCapture_)
        micCapture_->setOnLevel(onLevelHandler_);
}

void CaptureEngine::setOnMicrophoneLost(MicrophoneLostHandler handler) {
    onMicrophoneLostHandler_ = std::move(handler);
    if (micCapture_)
        micCapture_->setOnLost(lostHandlerFor(onMicrophoneLostHandler_));
}

void CaptureEngine::setOnWriteFailed(WriteFailedHandler handler) {
    // Nothing is forwarded to the writers: their callbacks look the handler up here at the moment
    // of failure. The guard is needed because that happens on audio threads.
    std::lock_guard guard(writeFailureWatch_->lock);
    writeFailureWatch_->handler = std::move(handler);
}

void CaptureEngine::setOnSystemStreamStopped(StreamStoppedHandler handler) {
    onSystemStreamStoppedHandler_ = std::move(handler);
    if (systemCapture_)
        systemCapture_->setOnStreamStopped(onSystemStreamStoppedHandler_);
}

// A stream failure always counts. Any other reason is treated as a stop by the user, which counts
// only when no handler was there to end the recording.
std::optional<std::string> CaptureEngine::streamFailureDescription(
    const std::optional<SystemAudioCapture::StreamStopReason>& reason,
    bool autoStopHandlerInstalled) {
    if (!reason)
        return std::nullopt;
    if (reason->kind == SystemAudioCapture::StreamStopReason::Kind::failure)
        return reason->message;
    if (autoStopHandlerInstalled)
        return std::nullopt;
    return std::string(userStoppedStreamFailure);
}

std::optional<std::string>
CaptureEngine::failureDescription(const std::vector<TrackStats>& tracks) {
    std::vector<std::string> parts;
    for (const auto& track : tracks) {
        const std::string firstError = track.firstAppendError.value_or("unknown");
        const std::string failures = std::to_string(track.appendFailureCount);
        // Tested first, so a track without a single byte is a problem even if it ended at a write
        // failure. With 4096 bytes and one failed append, a track passes if it ended there, but is
        // reported if recording went on past the gap.
        if (track.bytesWritten == 0) {
            std::string part = track.name + " received no audio (0 bytes written";
            if (track.appendFailureCount > 0)
                part += "; " + failures + " append failure(s), first: " + firstError;
            parts.push_back(part + ")");
        } else if (track.appendFailureCount >= 1 && !track.endedAtWriteFailure) {
            parts.push_back(track.name + " had " + failures + " append failure(s) (" +
                            std::to_string(track.bytesWritten) +
                            " bytes still written; first: " + firstError + ")");
        }
        // Independent of the checks above: one track can add two parts, for example no audio and a
        // dead stream.
        if (track.streamFailure)
            parts.push_back(track.name + "'s capture stream died mid-recording: " +
                            *track.streamFailure + " (" + std::to_string(track.bytesWritten) +
                            " byte(s) captured before the failure are preserved; audio after "
                            "it is missing)");
    }
    if (parts.empty())
        return std::nullopt;
    std::string joined;
    // No part is ever empty, so an empty joined means this is the first part and needs no
    // separator.
    for (const auto& part : parts)
        joined += (joined.empty() ? "" : "; ") + part;
    return joined;
}

} // namespace sorvel
