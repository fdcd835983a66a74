/*
 * Finishes sessions that a crash or an error left partway, doing only the work that is still
 * missing. A session whose note already exists gets its sources moved to the Trash, one without
 * usable audio has its files preserved under failed/, and the rest go through the full pipeline
 * again. The check for an existing note has to come before transcription, or a second note could
 * be written. The methods ending in Held expect the caller to hold the folder's lock, and the
 * scanning loops read the manifest again after taking it, since the earlier scan may be out of
 * date.
 */
#include "SorvelCore/Pipeline/RecoveryCoordinator.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Notes/SessionNotes.hpp"
#include "SorvelCore/Pipeline/LeftoverFiles.hpp"
#include "SorvelCore/Pipeline/RecordedSessionProcessor.hpp"
#include "SorvelCore/Platform/AudioFileReader.hpp"
#include "SorvelCore/Platform/FailedAudioFolder.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/FolderLock.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace sorvel {

namespace {

// lstat does not follow links, so a symbolic link counts as present even when its target is gone.
// An lstat error counts as absent.
bool entryExists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// This is a prefix test: rfind starting at position 0 can match only there, so the notes file and
// names that extend its name both count.
bool isNotesArtifact(const std::filesystem::path& file) {
    return file.filename().string().rfind(SessionNotes::fileName, 0) == 0;
}

// The separator is added only once some text is there: {"a", "b"} with " | " gives "a | b", and a
// leading empty part leaves no stray separator.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const auto& part : parts)
        out += (out.empty() ? "" : separator) + part;
    return out;
}

// `cause` carries the system's error number on (a full disk stays recognisable).
[[noreturn]] void fail(const std::string& message, const std::exception* cause = nullptr) {
    // Without a cause the error number is 0, so the resulting error carries no system reason.
    throw SorvelError::recoveryFailed(message, cause ? SorvelError::errorNumberOf(*cause) : 0);
}

// "already exists at <name>" or "is already queued as <name>", after "'s note ".
std::string deliveredAs(bool queued, const std::string& planned) {
    return (queued ? "is already queued as " : "already exists at ") + planned;
}

} // namespace

RecoveryCoordinator::RecoveryCoordinator(SessionStore sessionStore, PipelineRunner runner,
                                         LogSink log, TrashMove moveToTrash)
    : sessionStore_(std::move(sessionStore)), runner_(std::move(runner)),
      log_("RecoveryCoordinator", std::move(log)), moveToTrash_(std::move(moveToTrash)) {}

// Existing is not enough: the file must open as audio and hold at least one frame. A header
// written by a capture that recorded nothing gives 0 frames and is unusable.
bool RecoveryCoordinator::isUsableAudioTrack(const std::filesystem::path& track) {
    if (!entryExists(track))
        return false;
    try {
        return AudioFileReader(track).frameCount() > 0;
    } catch (const std::exception&) {
        // A file the reader cannot open is an answer here, not an error, so callers can sort it
        // with the empty tracks.
        return false;
    }
}

// Each named track ends in one of three ways: usable, present but unusable, or absent. Absent
// tracks are not reported, so callers do not try to move files that are not there.
TrackPreflight RecoveryCoordinator::preflightTracks(const SessionManifest& manifest,
                                                    const std::filesystem::path& sessionDir) {
    TrackPreflight preflight;
    const auto classify = [&](const std::optional<std::string>& name,
                              std::optional<std::filesystem::path>& usable) {
        const auto location = RecordedSessionProcessor::trackLocation(sessionDir, name);
        if (!location || !entryExists(*location))
            return;
        if (isUsableAudioTrack(*location))
            usable = *location;
        else
            preflight.unusablePresent.push_back(*location);
    };
    classify(manifest.micTrackPath, preflight.usableMic);
    classify(manifest.systemTrackPath, preflight.usableSystem);
    return preflight;
}

// Tries each file even after an earlier one failed and returns the failure texts. An empty result
// means everything was preserved, and callers mark the session failed only then.
std::vector<std::string>
RecoveryCoordinator::preserveUnusableTracks(const std::vector<std::filesystem::path>& files) const {
    std::vector<std::string> failures;
    for (const auto& file : files) {
        const bool notes = isNotesArtifact(file);
        const std::string label = notes ? "notes artifact" : "unusable track";
        const auto error = SorvelError::captureFailed(
            notes ? "Session had no usable audio track; the meeting notes are preserved here."
                  : "Track file is present but unusable (unreadable or zero audio frames).");
        try {
            // The destination is derived from the file's own folder, so a track and the notes
            // beside it end up in the same failed/ folder.
            FailedAudioFolder::preserveFailed(file, file.parent_path(), error);
            log("Preserved " + label + " " + file.filename().string() + " under failed/.");
        } catch (const std::exception& failure) {
            log("Could not preserve " + label + " " + file.string() +
                " under failed/: " + errorTextForm(failure));
            failures.push_back(errorTextForm(failure));
        }
    }
    return failures;
}

// A busy folder and one that cannot be locked both give none after a log line, so a pass over many
// sessions can go on to the next one.
std::optional<FolderLock>
RecoveryCoordinator::lockForPass(const std::filesystem::path& sessionDir) const {
    try {
        if (auto lock = FolderLock::tryLock(sessionDir))
            return lock;
        log("Session folder " + sessionDir.string() +
            " is being recorded or processed by another process; skipping it and leaving it "
            "for later.");
    } catch (const std::exception& error) {
        log("Could not lock session folder " + sessionDir.string() + ": " + errorTextForm(error) +
            "; skipping it.");
    }
    return std::nullopt;
}

// The counterpart of lockForPass for a single requested session: there is nothing else to go on
// to, so both outcomes become errors.
FolderLock RecoveryCoordinator::lockOrFail(const std::filesystem::path& sessionDir) const {
    std::optional<FolderLock> lock;
    try {
        lock = FolderLock::tryLock(sessionDir);
    } catch (const std::exception& error) {
        fail("Could not lock session folder " + sessionDir.string() + ": " + errorTextForm(error));
    }
    if (!lock) {
        log("Session folder " + sessionDir.string() +
            " is being recorded or processed by another process; skipping it and leaving it "
            "for later.");
        fail("Session folder " + sessionDir.string() +
             " is being recorded or processed by another process; it was left for that "
             "process to finish.");
    }
    // Moving the lock out keeps it held after this function returns. It is released when the
    // caller's object goes.
    return std::move(*lock);
}

bool RecoveryCoordinator::retryCleanup(const std::filesystem::path& sessionDir,
                                       const SessionManifest& manifest) const {
    // The lock needs a name: it has to live until retryCleanupHeld returns. Without a lock the
    // right-hand side is not evaluated and the result is false.
    const auto lock = lockForPass(sessionDir);
    return lock && retryCleanupHeld(sessionDir, manifest);
}

// Callers must already know that the note was delivered, since this moves the sources without
// checking. It can be repeated: if the mic track reached the Trash last time and the system track
// did not, this call skips the first, moves the second and then marks the session finished.
bool RecoveryCoordinator::retryCleanupHeld(const std::filesystem::path& sessionDir,
                                           const SessionManifest& manifest) const {
    std::vector<std::filesystem::path> files;
    for (const auto& name : {manifest.micTrackPath, manifest.systemTrackPath})
        if (const auto track = RecordedSessionProcessor::trackLocation(sessionDir, name))
            files.push_back(*track);
    const auto artifacts = SessionNotes::existingArtifacts(sessionDir);
    files.insert(files.end(), artifacts.begin(), artifacts.end());

    bool anyFailed = false;
    for (const auto& file : files) {
        if (!entryExists(file))
            continue; // already gone
        try {
            moveToTrash_(file);
            log("Cleanup retry: moved " + file.string() + " to Trash.");
        } catch (const std::exception& failure) {
            // One file that cannot be moved does not stop the others, so each retry leaves as
            // little as possible behind.
            log("Cleanup retry failed for " + file.string() + ": " + errorTextForm(failure) +
                " -- file remains on disk.");
            anyFailed = true;
        }
    }
    // The status is left as it is, so the session is still found as unfinished and the remaining
    // files are tried again.
    if (anyFailed)
        return false;
    try {
        sessionStore_.updateStatus(sessionDir, SessionStatus::finished);
    } catch (const std::exception& failure) {
        log("Could not mark session " + manifest.sessionID +
            " finished after cleanup: " + errorTextForm(failure));
        // The files are gone by now but the session still counts as pending. The next retry finds
        // nothing to move and only has to repeat this status update.
        return false;
    }
    log("Completed pending audio cleanup for session " + manifest.sessionID + "; marked finished.");
    return true;
}

void RecoveryCoordinator::logRemoved(const std::vector<std::filesystem::path>& files) const {
    for (const auto& file : files)
        log("Removed leftover temporary file " + file.string() + ".");
}

RecoveryCoordinator::CleanupPassResult RecoveryCoordinator::runCleanupOnlyPass() const {
    return runCleanupOnlyPass(CleanupPassRequest{});
}

// Works in two stages: leftover temporary files are removed first, then sessions waiting for
// cleanup are retried. Nothing is transcribed here, and only the second stage feeds the returned
// counts.
RecoveryCoordinator::CleanupPassResult
RecoveryCoordinator::runCleanupOnlyPass(const CleanupPassRequest& request) const {
    const auto cutoff = request.leftoversOlderThan;
    if (request.vaultFolder)
        logRemoved(LeftoverFiles::removeFromVault(*request.vaultFolder, cutoff));
    if (const auto dataHome = XDGPaths::dataHome())
        logRemoved(LeftoverFiles::removeOrphanTrashInfo(*dataHome / "Trash",
                                                        sessionStore_.baseDirectory(), cutoff));
    // Every session folder, finished ones included: a kill inside the last manifest write
    // leaves its temporary file whatever the status became. Busy folders are someone else's.
    std::error_code listing;
    // The error_code overloads keep listing problems from throwing. A base directory that cannot
    // be opened, or an error while advancing, ends the loop and the pass goes on to the pending
    // sessions.
    for (std::filesystem::directory_iterator it(sessionStore_.baseDirectory(), listing), end;
         !listing && it != end; it.increment(listing)) {
        std::error_code type;
        // symlink_status looks at the entry itself, so a link to a directory is skipped and
        // nothing is removed through it.
        if (it->symlink_status(type).type() != std::filesystem::file_type::directory)
            continue;
        try {
            // The lock lasts only for this removal and is taken again below for the cleanup.
            // tryLock is called directly, so a busy folder is passed over without the log line
            // that lockForPass would write.
            if (const auto lock = FolderLock::tryLock(it->path()))
                logRemoved(LeftoverFiles::removeFromSessionFolder(it->path(), cutoff));
        } catch (const std::exception&) {
            // A folder that cannot be opened has nothing of ours to remove.
        }
    }
    CleanupPassResult result;
    std::vector<std::filesystem::path> folders;
    try {
        folders = sessionStore_.findUnfinishedSessions();
    } catch (const std::exception&) {
        // Without a list of sessions both counts keep their initial values. The leftovers have
        // already been removed at this point.
        return result;
    }
    for (const auto& dir : folders) {
        const auto lock = lockForPass(dir);
        if (!lock)
            continue;
        std::optional<SessionManifest> manifest;
        try {
            manifest = sessionStore_.loadManifest(dir);
        } catch (const std::exception&) {
            continue;
        }
        // Sessions still recording or interrupted need a full recovery, which this pass leaves to
        // the other entry points.
        if (manifest->status != SessionStatus::cleanupPending)
            continue;
        (retryCleanupHeld(dir, *manifest) ? result.cleaned : result.stillPending) += 1;
    }
    return result;
}

// Tells whether an earlier attempt already delivered the note, which the manifest's status alone
// cannot show after a kill between the write and the checkpoint. It relies on the planned name
// being stored before the write.
RecoveryCoordinator::PlannedNote
RecoveryCoordinator::plannedNoteDelivery(const SessionManifest& manifest,
                                         const std::filesystem::path& vaultFolder,
                                         const QueueLookup& noteIsQueued) const {
    // A stored name that is not one plain path component never names a file in the vault; the
    // runner refuses it with its planned-name error.
    if (!manifest.plannedNoteFilename || !isPlainPathComponent(*manifest.plannedNoteFilename))
        return PlannedNote::absent;
    // The runner writes and queues under the fitted name.
    const auto filename = NoteRenderer::fittedFilename(*manifest.plannedNoteFilename);
    // The vault is asked first, so a note found there counts as delivered there whatever the queue
    // holds.
    if (entryExists(vaultFolder / filename))
        return PlannedNote::inVault;
    // A kill after the hand-off to the queue, before the checkpoint: queueing it again would
    // give a second copy that waits behind the first.
    if (noteIsQueued && noteIsQueued(filename))
        return PlannedNote::queued;
    return PlannedNote::absent;
}

std::filesystem::path RecoveryCoordinator::recover(const RecoverRequest& request) const {
    // Held by name until recoverHeld returns. A discarded temporary would release the folder
    // before the work began.
    const auto lock = lockOrFail(request.sessionDir);
    return recoverHeld(request);
}

// Returns normally only when the run delivered a note and the final status was stored. The other
// endings throw recoveryFailed, including a completed cleanup, because the caller asked for a note
// and there is no new path to return.
std::filesystem::path RecoveryCoordinator::recoverHeld(const RecoverRequest& request) const {
    const auto& sessionDir = request.sessionDir;
    SessionManifest manifest;
    try {
        manifest = sessionStore_.loadManifest(sessionDir);
    } catch (const std::exception& error) {
        fail("Could not read manifest for " + sessionDir.string() + ": " + errorTextForm(error));
    }
    const auto& id = manifest.sessionID;

    // This status is set only after a note was written, queued or found, so the audio is not read
    // again. Both branches end in fail, which does not return, so nothing below runs for such a
    // session.
    if (manifest.status == SessionStatus::cleanupPending) {
        if (retryCleanupHeld(sessionDir, manifest))
            fail("Session " + id +
                 " only had pending audio cleanup (its note already exists); cleanup completed "
                 "and the session is now finished. No new note was produced.");
        fail("Session " + id +
             " has audio pending cleanup (its note already exists) and the Trash retry failed "
             "again; its files remain on disk. No new note was produced.");
    }

    if (const auto delivered =
            plannedNoteDelivery(manifest, request.vaultFolder, request.noteIsQueued);
        delivered != PlannedNote::absent) {
        const auto note = "'s note " + deliveredAs(delivered == PlannedNote::queued,
                                                   *manifest.plannedNoteFilename);
        try {
            // Stored before any file moves, so a kill during the cleanup leaves a session that is
            // known to need only cleanup. A failure here is ignored because retryCleanupHeld still
            // writes the final status itself.
            sessionStore_.updateStatus(sessionDir, SessionStatus::cleanupPending);
        } catch (const std::exception&) {
        }
        if (retryCleanupHeld(sessionDir, manifest))
            fail("Session " + id + note +
                 "; completed the pending audio cleanup and marked finished. No new note was "
                 "produced.");
        fail("Session " + id + note +
             " but its audio cleanup failed; the session stays cleanupPending. No new note was "
             "produced.");
    }

    try {
        // Done before the costly work, which also shows that the manifest can be written. If it
        // cannot, the run would be unable to record its progress, so recovery stops here.
        sessionStore_.updateStatus(sessionDir, SessionStatus::interrupted);
    } catch (const std::exception& error) {
        // Passing the cause keeps the system's error number, which recoverAllViable needs to count
        // sessions stopped by a full disk.
        fail("Could not mark session " + id + " interrupted: " + errorTextForm(error), &error);
    }

    std::optional<std::string> personalNotes;
    try {
        // The notes are read before any track is sorted or moved, so a failure here leaves all the
        // files in place for the next attempt.
        personalNotes = SessionNotes::loadOrThrow(sessionDir, log_.sink());
    } catch (const std::exception& error) {
        fail("Could not read meeting notes for session " + id + ": " + errorTextForm(error) +
                 ". The session stays interrupted and retryable; fix the cause and run `sorvel "
                 "recover` again.",
             &error);
    }

    const auto artifacts = SessionNotes::existingArtifacts(sessionDir);
    const auto preflight = preflightTracks(manifest, sessionDir);
    // Without usable audio the runner is not started. The unusable tracks and the notes are kept
    // together under failed/.
    if (!preflight.hasUsable()) {
        auto toPreserve = preflight.unusablePresent;
        toPreserve.insert(toPreserve.end(), artifacts.begin(), artifacts.end());
        const auto failures = preserveUnusableTracks(toPreserve);
        // The failed status has to wait until each file is preserved, since it would take the
        // session out of recovery while files still lie in its folder.
        if (!failures.empty())
            fail("Session " + id +
                 " has no usable audio track, and its existing files could NOT be preserved "
                 "under failed/: " +
                 joined(failures, " | ") +
                 " The session stays retryable; fix the cause and run `sorvel recover` again.");
        // If this update fails the session stays interrupted. A later attempt finds no tracks or
        // notes left to move and comes straight back here to mark it.
        try {
            sessionStore_.updateStatus(sessionDir, SessionStatus::failed);
        } catch (const std::exception&) {
        }
        fail("Session " + id +
             " has no usable audio track (all tracks missing, unreadable, or empty -- typically "
             "a failed capture start); existing files were preserved under failed/ with "
             "sidecars, and the session is marked failed.");
    }

    // Unusable tracks are handed over for cleaning as well, so they follow the usable ones to the
    // Trash or to failed/. With a good mic track and a system track of 0 frames, the runner
    // transcribes only mic but cleans both.
    std::vector<std::filesystem::path> audioToClean;
    for (const auto& track : {preflight.usableMic, preflight.usableSystem})
        if (track)
            audioToClean.push_back(*track);
    audioToClean.insert(audioToClean.end(), preflight.unusablePresent.begin(),
                        preflight.unusablePresent.end());
    const auto runTitle =
        request.title ? *request.title : manifest.meetingTitle.value_or("Recovered Meeting");
    PipelineRunner::NotePlannedCheckpoint plannedCheckpoint;
    // A stored name is reused and needs no checkpoint. Otherwise the fresh name is stored before
    // the write, which lets plannedNoteDelivery find the note if this attempt is killed.
    if (!manifest.plannedNoteFilename)
        plannedCheckpoint = [&](const std::string& filename, const std::string&) {
            sessionStore_.updatePlannedNoteFilename(sessionDir, filename);
        };

    // The note's text when it went to the offline queue instead of the vault.
    std::optional<std::string> queuedText;
    PipelineRunResult result;
    try {
        // The two callbacks that share queuedText run in sequence: the queue handler fills it,
        // then the note-written checkpoint reads it. After a direct write it is still empty, and
        // the note is read back from the vault instead.
        result = runner_.run({
            .micURL = preflight.usableMic,
            .systemURL = preflight.usableSystem,
            .title = runTitle,
            .vaultFolder = request.vaultFolder,
            .audioToClean = audioToClean,
            .languageHint = request.languageHint,
            .trackOffsets = TrackTimeOffsets::fromFirstBufferTimes(manifest.micFirstBufferTime,
                                                                   manifest.systemFirstBufferTime),
            .noteWrittenCheckpoint =
                [&] {
                    // This swallows its own errors, so only the status update after it can make
                    // the checkpoint fail and keep the sources where they are.
                    RecordedSessionProcessor::recordWrittenNote(sessionStore_, sessionDir,
                                                                request.vaultFolder, queuedText);
                    sessionStore_.updateStatus(sessionDir, SessionStatus::cleanupPending);
                },
            .plannedNoteFilename = manifest.plannedNoteFilename,
            .notePlannedCheckpoint = plannedCheckpoint,
            .onVaultUnwritable =
                RecordedSessionProcessor::keepingQueuedText(request.onVaultUnwritable, queuedText),
            .personalNotes = personalNotes,
            .sessionArtifactsToClean = artifacts,
            .stop = request.stop,
        });
    } catch (const SorvelError& error) {
        // The note was delivered here and no file was moved, so the error's own message is passed
        // on without calling the recovery failed. The next attempt finds the note under its
        // planned name and only cleans up.
        if (error.errorCase() == SorvelError::Case::cleanupCheckpointFailed)
            fail(error.message());
        // This case means the runner has already preserved the audio, so the session can leave
        // recovery. If preservation failed, the error has a different case, falls to the general
        // message below and leaves the session interrupted.
        if (error.errorCase() == SorvelError::Case::noTranscript) {
            try {
                sessionStore_.updateStatus(sessionDir, SessionStatus::failed);
            } catch (const std::exception& failure) {
                log("Could not mark session " + id + " failed: " + errorTextForm(failure));
            }
            fail("Session " + id +
                 " produced no transcript (silent/empty audio); marked failed. Its audio is "
                 "preserved under " +
                 sessionDir.string() + "/failed/ and recovery will not retry it.");
        }
        fail("Recovery failed for session " + id + ": " + errorTextForm(error));
    } catch (const std::exception& error) {
        // This clause has to follow the SorvelError one. Placed first it would catch those errors
        // too, and the special cases above would not be reached.
        fail("Recovery failed for session " + id + ": " + errorTextForm(error));
    }

    const auto notePath = result.noteURL.string();
    SessionStatus status = SessionStatus::finished;
    // The note counts as a success even when files are stranded. Only the status differs, so the
    // next recovery repeats the move without transcribing.
    if (!result.strandedAudio.empty()) {
        std::vector<std::string> stranded;
        for (const auto& file : result.strandedAudio)
            stranded.push_back(file.string());
        log("WARNING: session " + id + "'s note was written (" + notePath +
            ") but its source audio could not be moved to Trash and still exists: " +
            joined(stranded, ", ") +
            " -- session marked cleanupPending; run `sorvel recover` again to retry the cleanup.");
        status = SessionStatus::cleanupPending;
    }
    try {
        sessionStore_.updateStatus(sessionDir, status);
    } catch (const std::exception& error) {
        // The note exists although an error is thrown, so the message names its path. The manifest
        // was last set to cleanupPending by the checkpoint, which is why the session would be
        // found again.
        fail("Session " + id + " was recovered (note written: " + notePath +
                 ") but its manifest could not be marked " + std::string(rawValue(status)) + ": " +
                 errorTextForm(error) + ". Fix or remove " + sessionDir.string() +
                 " manually, or `sorvel recover` will keep re-finding this session.",
             &error);
    }
    return result.noteURL;
}

// Puts the latest start first and settles equal starts by the greater session ID. With A started
// at 9:00 and B and C at 10:00, the order is C, B, A. The manifests are read without a lock and
// serve for ordering only; callers load them again before acting.
std::vector<RecoveryCoordinator::Candidate>
RecoveryCoordinator::sortedCandidates(const std::vector<std::filesystem::path>& folders,
                                      bool logUnreadable) const {
    std::vector<Candidate> candidates;
    for (const auto& dir : folders) {
        try {
            candidates.push_back({dir, sessionStore_.loadManifest(dir)});
        } catch (const std::exception&) {
            // A session whose manifest cannot be read is left out either way; the flag only
            // decides whether a log line says so.
            if (logUnreadable)
                log("Skipping " + dir.filename().string() + ": manifest unreadable.");
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                         // Starts are compared for inequality first, so the ID matters only
                         // between equal ones. This keeps the ordering strict, as the sort
                         // requires.
                         if (a.manifest.startedAt != b.manifest.startedAt)
                             return a.manifest.startedAt > b.manifest.startedAt;
                         return a.manifest.sessionID > b.manifest.sessionID;
                     });
    return candidates;
}

// Walks from the newest session to the first one with usable audio and recovers only that one.
// Sessions met before it are cleaned up or marked failed on the way. If its recovery throws, the
// error goes to the caller and older sessions are not tried.
std::filesystem::path
RecoveryCoordinator::recoverMostRecent(const RecoverMostRecentRequest& request) const {
    std::vector<std::filesystem::path> folders;
    try {
        folders = sessionStore_.findUnfinishedSessions();
    } catch (const std::exception& error) {
        fail("Could not scan for unfinished sessions: " + errorTextForm(error));
    }
    const std::string nothingFound = "No unfinished recording session found to recover.";
    if (folders.empty())
        fail(nothingFound);

    int cleaned = 0, stillPending = 0, markedFailed = 0, unpreservable = 0;
    for (const auto& candidate : sortedCandidates(folders, true)) {
        const auto& dir = candidate.dir;
        const auto lock = lockForPass(dir);
        if (!lock)
            continue;
        // Read again under the lock: another process may have moved the session on meanwhile.
        SessionManifest manifest;
        try {
            manifest = sessionStore_.loadManifest(dir);
        } catch (const std::exception&) {
            log("Skipping " + dir.filename().string() + ": manifest unreadable.");
            continue;
        }
        const auto& id = manifest.sessionID;
        // The scan listed only unfinished sessions, but another process may have completed this
        // one before the lock was taken.
        if (manifest.status == SessionStatus::finished || manifest.status == SessionStatus::failed)
            continue;
        if (manifest.status == SessionStatus::cleanupPending) {
            (retryCleanupHeld(dir, manifest) ? cleaned : stillPending) += 1;
            continue;
        }
        if (const auto delivered =
                plannedNoteDelivery(manifest, request.vaultFolder, request.noteIsQueued);
            delivered != PlannedNote::absent) {
            log("Session " + id + "'s note " +
                deliveredAs(delivered == PlannedNote::queued, *manifest.plannedNoteFilename) +
                " (kill between note write and checkpoint); cleanup-only, never "
                "re-transcribing.");
            // If this cannot be stored, cleanup goes ahead anyway, because the note is known to be
            // delivered and a successful cleanup writes finished by itself.
            try {
                sessionStore_.updateStatus(dir, SessionStatus::cleanupPending);
            } catch (const std::exception&) {
            }
            (retryCleanupHeld(dir, manifest) ? cleaned : stillPending) += 1;
            continue;
        }
        const auto preflight = preflightTracks(manifest, dir);
        // The lock is already held here, so recoverHeld is called and not recover, which would try
        // to take it a second time. It reads the manifest and checks the tracks again itself, so
        // only the folder is handed over.
        if (preflight.hasUsable())
            return recoverHeld({.sessionDir = dir,
                                .vaultFolder = request.vaultFolder,
                                .title = request.title,
                                .languageHint = request.languageHint,
                                .onVaultUnwritable = request.onVaultUnwritable,
                                .noteIsQueued = request.noteIsQueued,
                                .stop = request.stop});

        auto toPreserve = preflight.unusablePresent;
        const auto artifacts = SessionNotes::existingArtifacts(dir);
        toPreserve.insert(toPreserve.end(), artifacts.begin(), artifacts.end());
        const auto failures = preserveUnusableTracks(toPreserve);
        if (!failures.empty()) {
            log("Session " + id +
                " has no usable audio track, and its existing files could NOT be preserved "
                "under failed/: " +
                joined(failures, " | ") + " Leaving it retryable and skipping for now.");
            // The status stays as it was, so a later run meets this session again. The loop goes
            // on, since an older session may still have usable audio.
            ++unpreservable;
            continue;
        }
        log("Session " + id +
            " has no usable audio track (startup failure or empty capture); existing files "
            "preserved under failed/; marking failed and skipping.");
        try {
            // A failed update is ignored and the session is still counted below. Its files are
            // already under failed/, so a later run only has to set the status.
            sessionStore_.updateStatus(dir, SessionStatus::failed);
        } catch (const std::exception&) {
        }
        ++markedFailed;
    }

    std::vector<std::string> parts;
    // The final message is built from the counters. With 2 marked failed and 1 cleaned it reports
    // the 2 first and then the 1; with all four at 0, as when each folder was busy, it is only the
    // nothing-found sentence.
    parts.push_back(markedFailed == 0
                        ? nothingFound
                        : "No recoverable session found: " + std::to_string(markedFailed) +
                              " unfinished session(s) had no usable audio and were marked failed.");
    if (cleaned > 0)
        parts.push_back("Completed pending audio cleanup for " + std::to_string(cleaned) +
                        " session(s) (their notes already existed).");
    if (stillPending > 0)
        parts.push_back(std::to_string(stillPending) +
                        " session(s) still have audio pending cleanup (the Trash move keeps "
                        "failing); their files remain on disk -- run `sorvel recover` again after "
                        "fixing the cause.");
    if (unpreservable > 0)
        parts.push_back(std::to_string(unpreservable) +
                        " session(s) with no usable audio could not have their existing files "
                        "preserved under failed/ yet; they stay retryable -- run `sorvel recover` "
                        "again after fixing the cause.");
    // Reaching this point means no note was produced, so the call ends in an error even when some
    // cleanups succeeded.
    fail(joined(parts, " "));
}

// Goes through each chosen session and collects failures, so one bad session does not keep the
// others from being recovered.
RecoveryCoordinator::AllViableResult
RecoveryCoordinator::recoverAllViable(const RecoverAllViableRequest& request) const {
    const auto& restrictTo = request.restrictTo;
    AllViableResult result;
    std::vector<std::filesystem::path> folders;
    try {
        // A scan that throws leaves the list empty, and the caller gets an empty result, not an
        // error.
        folders = sessionStore_.findUnfinishedSessions();
    } catch (const std::exception&) {
    }
    // The filter compares folder names, not full paths. An absent set keeps every folder, while a
    // set that is present but empty removes them all.
    if (restrictTo)
        std::erase_if(folders, [&](const std::filesystem::path& dir) {
            return !restrictTo->count(dir.filename().string());
        });
    for (const auto& candidate : sortedCandidates(folders, false)) {
        const auto& dir = candidate.dir;
        const auto lock = lockForPass(dir);
        if (!lock)
            continue;
        // Read again under the lock: another process may have moved the session on meanwhile.
        SessionManifest manifest;
        try {
            manifest = sessionStore_.loadManifest(dir);
        } catch (const std::exception&) {
            continue;
        }
        switch (manifest.status) {
        // A session still marked recording can be treated like an interrupted one, because a live
        // recording would hold the lock that was just taken.
        case SessionStatus::recording:
        case SessionStatus::interrupted:
            try {
                result.recovered.push_back(
                    recoverHeld({.sessionDir = dir,
                                 .vaultFolder = request.vaultFolder,
                                 .title = request.title,
                                 .languageHint = request.languageHint,
                                 .onVaultUnwritable = request.onVaultUnwritable,
                                 .noteIsQueued = request.noteIsQueued,
                                 .stop = request.stop}));
            } catch (const std::exception& error) {
                log("Session " + manifest.sessionID +
                    " could not be recovered: " + errorTextForm(error));
                // Endings without a new note land here too, since recoverHeld reports them by
                // throwing; the text tells what happened to the session.
                result.failed.push_back(manifest.sessionID + ": " + errorTextForm(error));
                // This is a subset of the failures, not a separate group: with 3 failed sessions
                // of which 2 ran out of space, failed holds 3 entries and the count is 2.
                if (const auto* own = dynamic_cast<const SorvelError*>(&error);
                    own && own->isOutOfSpace())
                    ++result.outOfSpace;
            }
            break;
        case SessionStatus::cleanupPending:
            // The outcome is not part of the result. It appears only in the log and in the
            // session's status.
            retryCleanupHeld(dir, manifest);
            break;
        case SessionStatus::finished:
        case SessionStatus::failed:
            break;
        }
    }
    return result;
}

} // namespace sorvel
