/*
 * Runs the pipeline over one recorded session while holding that folder's lock, and advances the
 * manifest as each durable step succeeds. The manifest supplies the track names, first-buffer
 * times and fallback title, and the runner's callbacks write the planned name and then the status
 * back into it. A local text buffer links two of those callbacks: the queue handler fills it, and
 * the note-written checkpoint reads it afterwards. A caller that catches an error from the run
 * passes it to the failure marker, which picks the status that decides whether recovery tries the
 * session again.
 */
#include "SorvelCore/Pipeline/RecordedSessionProcessor.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Contracts/SystemIDGenerator.hpp"
#include "SorvelCore/Notes/SessionNotes.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/FolderLock.hpp"
#include "SorvelCore/VaultWriter/NoteDigest.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"

namespace sorvel {

std::optional<std::filesystem::path>
RecordedSessionProcessor::trackLocation(const std::filesystem::path& sessionDir,
                                        const std::optional<std::string>& name) {
    // A name such as "mic.wav" gives sessionDir/mic.wav, while "../mic.wav" is not one plain
    // component and gives none, so the track counts as absent and the result stays inside the
    // session folder.
    if (!name || !isPlainPathComponent(*name))
        return std::nullopt;
    return sessionDir / *name;
}

void RecordedSessionProcessor::recordWrittenNote(const SessionStore& sessionStore,
                                                 const std::filesystem::path& sessionDir,
                                                 const std::filesystem::path& vaultFolder,
                                                 const std::optional<std::string>& queuedText) {
    // Everything here is best effort. It runs inside the note-written checkpoint, where an
    // escaping exception would make the runner report cleanupCheckpointFailed and leave the
    // sources unmoved although the note was delivered.
    try {
        std::string text;
        if (queuedText) {
            text = *queuedText;
        } else {
            // The manifest is loaded afresh because the planned name may have been stored during
            // the run, after the caller read its own copy.
            const auto planned = sessionStore.loadManifest(sessionDir).plannedNoteFilename;
            if (!planned || !isPlainPathComponent(*planned))
                return;
            // The manifest keeps the name as planned, but the file lies under its fitted form, so
            // the same fitting has to be applied before reading.
            text = readWholeFile(vaultFolder / NoteRenderer::fittedFilename(*planned));
        }
        const auto sha256 = NoteDigest::of(text);
        const auto identity = NoteIdentity::of(text);
        // One of the two values is enough to store. With neither, the manifest is left untouched.
        if (sha256 || identity)
            sessionStore.updateWrittenNote(sessionDir, sha256, identity);
    } catch (const std::exception&) {
        // The note is still found under its name.
    }
}

PipelineRunner::VaultUnwritableHandler
RecordedSessionProcessor::keepingQueuedText(const PipelineRunner::VaultUnwritableHandler& handler,
                                            std::optional<std::string>& queuedText) {
    // An empty handler has to stay empty, because the runner treats it as having no queue. A
    // wrapper around it would look like a working queue and then throw when called.
    if (!handler)
        return {};
    // The handler is copied into the callback but queuedText is held by reference, so the caller's
    // variable must outlive the returned callback.
    return [handler, &queuedText](const std::string& text, const std::string& filename) {
        // The text is kept only after the handler returns. If queueing throws, queuedText stays
        // empty and is not mistaken for a queued note.
        handler(text, filename);
        queuedText = text;
    };
}

PipelineRunResult RecordedSessionProcessor::process(const Request& request) const {
    const auto& sessionDir = request.sessionDir;
    const auto& sessionStore = request.sessionStore;
    // Held for the whole run: a recovery in another process must not process it beside us.
    std::optional<FolderLock> lock;
    // The request is const, but the lock behind its shared pointer is not, which is what allows it
    // to be moved out here.
    if (request.heldLock && request.heldLock->held())
        lock.emplace(std::move(*request.heldLock));
    else
        lock = FolderLock::tryLock(sessionDir);
    // The exception's type matters: markSessionAfterProcessingFailure recognises Busy and then
    // leaves the manifest alone.
    if (!lock)
        throw FolderLock::Busy("Session folder " + sessionDir.string() +
                               " is being processed by another process; it was left for that "
                               "process to finish.");
    // Read only once the lock is held, so another process that honours the lock cannot change the
    // session between this read and the run.
    const auto manifest = sessionStore.loadManifest(sessionDir);
    const auto mic = trackLocation(sessionDir, manifest.micTrackPath);
    const auto system = trackLocation(sessionDir, manifest.systemTrackPath);
    std::vector<std::filesystem::path> audioToClean;
    for (const auto& track : {mic, system})
        if (track)
            audioToClean.push_back(*track);

    // Loaded before the runner starts, so unreadable notes stop the run while the audio and the
    // manifest are still as they were.
    const auto personalNotes = SessionNotes::loadOrThrow(sessionDir, request.log);
    const auto artifacts = SessionNotes::existingArtifacts(sessionDir);

    // The note's text when it went to the offline queue instead of the vault.
    std::optional<std::string> queuedText;
    const PipelineRunner runner({.transcriber = request.transcriber,
                                 .clock = std::make_shared<SystemClock>(),
                                 .ids = std::make_shared<SystemIDGenerator>(),
                                 .labels = request.labels,
                                 .noteTemplate = request.noteTemplate,
                                 .whisperModel = request.whisperModel,
                                 .summarizer = request.summarizer,
                                 .summarization = request.summarization,
                                 .onSummarizing = request.onSummarizing,
                                 .noteKind = NoteKind::meeting,
                                 .log = request.log,
                                 .vaultWriter = request.vaultWriter,
                                 .dates = request.dates});
    // No planned name is passed, so the runner picks fresh ones. If it has to try a second name,
    // the planned checkpoint overwrites the first, and the manifest ends up with the name of the
    // last attempt.
    const auto result = runner.run({
        .micURL = mic,
        .systemURL = system,
        .title = request.title ? request.title : manifest.meetingTitle,
        .vaultFolder = request.vaultFolder,
        .audioToClean = audioToClean,
        .languageHint = request.languageHint,
        .trackOffsets = TrackTimeOffsets::fromFirstBufferTimes(manifest.micFirstBufferTime,
                                                               manifest.systemFirstBufferTime),
        .noteWrittenCheckpoint =
            [&] {
                // The note's digest and identity go in before the status changes, so they are
                // already stored when cleanupPending appears. If the status update throws, the
                // runner moves no source.
                recordWrittenNote(sessionStore, sessionDir, request.vaultFolder, queuedText);
                sessionStore.updateStatus(sessionDir, SessionStatus::cleanupPending);
            },
        .notePlannedCheckpoint =
            [&](const std::string& filename, const std::string&) {
                sessionStore.updatePlannedNoteFilename(sessionDir, filename);
            },
        .onVaultUnwritable = keepingQueuedText(request.onVaultUnwritable, queuedText),
        .personalNotes = personalNotes,
        .sessionArtifactsToClean = artifacts,
        .stop = request.stop,
    });

    // A file left behind keeps the session at cleanupPending, the status for which recovery only
    // repeats the move to the Trash.
    if (result.strandedAudio.empty()) {
        try {
            sessionStore.updateStatus(sessionDir, SessionStatus::finished);
        } catch (const std::exception&) {
            // Stays cleanupPending; the cleanup-only recovery pass finishes it later.
        }
    }
    return result;
}

std::string
RecordedSessionProcessor::markSessionAfterProcessingFailure(const std::exception& error,
                                                            const std::filesystem::path& sessionDir,
                                                            const SessionStore& sessionStore) {
    // The session belongs to whoever holds its lock; its manifest is theirs to update.
    if (dynamic_cast<const FolderLock::Busy*>(&error) != nullptr)
        return std::string(error.what());
    const auto* sorvelError = dynamic_cast<const SorvelError*>(&error);
    // An error of another type leaves this empty. An empty optional equals no case, so such errors
    // fall through to interrupted below.
    const auto errorCase = sorvelError ? std::optional(sorvelError->errorCase()) : std::nullopt;
    const auto setStatus = [&](SessionStatus status) {
        try {
            sessionStore.updateStatus(sessionDir, status);
        } catch (const std::exception&) {
            // The message is returned all the same.
        }
    };
    // By the time this error arrives the runner has moved the files to failed/, so another attempt
    // would find no tracks in the session folder. That is why this case alone ends in failed.
    if (errorCase == SorvelError::Case::noTranscript) {
        setStatus(SessionStatus::failed);
        return "No transcript could be produced (silent/empty audio). Audio is preserved under " +
               sessionDir.string() +
               "/failed/ and the session is marked failed (recovery will not retry it).";
    }
    setStatus(SessionStatus::interrupted);
    if (errorCase == SorvelError::Case::audioPreservationFailed)
        return "The session is marked interrupted (retryable); see the error above for each "
               "audio file's current location. Run `sorvel recover` once the cause is fixed.";
    return "Audio is intact in " + sessionDir.string() +
           "; the session is marked interrupted -- run `sorvel recover` to retry once the cause "
           "above is fixed.";
}

} // namespace sorvel
