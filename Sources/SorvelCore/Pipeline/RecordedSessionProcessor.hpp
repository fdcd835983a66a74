#pragma once

#include "SorvelCore/CaptureEngine/SessionStore.hpp"
#include "SorvelCore/Pipeline/PipelineRunner.hpp"
#include "SorvelCore/Support/FolderLock.hpp"
#include "SorvelCore/VaultWriter/VaultWriter.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace sorvel {

// Runs the pipeline once for a just-recorded meeting session and keeps its manifest in step:
// the planned note name before each write, cleanupPending once the note exists, finished when
// no source file was left behind. Stateless; blocks for the whole run.
class RecordedSessionProcessor {
public:
    // One just-recorded session and the settings of the moment it stopped.
    struct Request {
        std::filesystem::path sessionDir;
        SessionStore sessionStore;
        std::shared_ptr<Transcribing> transcriber;
        std::filesystem::path vaultFolder;
        std::optional<std::string> title = std::nullopt;
        SpeakerLabels labels;
        NoteTemplate noteTemplate;
        std::string whisperModel;
        std::optional<std::string> languageHint = std::nullopt;
        PipelineRunner::VaultUnwritableHandler onVaultUnwritable = {};
        std::shared_ptr<const Summarizing> summarizer = nullptr;
        std::optional<SummarizationConfig> summarization = std::nullopt;
        PipelineRunner::SummarizingCallback onSummarizing = {};
        std::stop_token stop = {};
        // The session folder's lock when the caller holds it already (handed on by the
        // recording): the run takes it out, leaving the holder empty, and lets go when it
        // ends. None, or an empty holder: the run takes the lock itself.
        std::shared_ptr<FolderLock> heldLock = nullptr;
        // Where the run's and the notes loader's lines go, each behind its component's prefix.
        LogSink log = standardErrorLogSink();
        // Writes the note; the application's refuses a folder standing in for the vault.
        VaultWriter vaultWriter = VaultWriter();
        // Dates the note; the program's, which no other of its notes' dates repeat. None: the
        // runner's own.
        std::shared_ptr<NoteDating> dates = nullptr;
    };

    // Holds the session folder's FolderLock for the whole run; throws FolderLock::Busy when
    // another holder has it (none was handed on), and std::system_error when the folder cannot be
    // opened (a symbolic link in its place included). Throws the manifest's or the notes file's
    // error before anything changes, or the run's error unchanged (the status stays as the run left
    // it). Track names that are not one plain path component are treated as absent tracks.
    PipelineRunResult process(const Request& request) const;

    // Sets failed (no transcript) or interrupted (anything else but FolderLock::Busy, which
    // leaves the manifest to the lock's holder) and returns the message that names the
    // session's state and the next step. Never fails.
    static std::string markSessionAfterProcessingFailure(const std::exception& error,
                                                         const std::filesystem::path& sessionDir,
                                                         const SessionStore& sessionStore);

    // Keeps in the session's manifest what finds its note once written: read where it was
    // written under the manifest's planned name, or `queuedText` when the note went to the
    // offline queue. A note that cannot be read leaves the manifest as it was. Never throws.
    static void recordWrittenNote(const SessionStore& sessionStore,
                                  const std::filesystem::path& sessionDir,
                                  const std::filesystem::path& vaultFolder,
                                  const std::optional<std::string>& queuedText);
    // The offline queue's handler that also keeps the queued note's text in `queuedText`; none
    // when there is no handler.
    static PipelineRunner::VaultUnwritableHandler
    keepingQueuedText(const PipelineRunner::VaultUnwritableHandler& handler,
                      std::optional<std::string>& queuedText);

    // The session folder joined with a track name read from its manifest, or none when the
    // name is absent or not one plain path component.
    static std::optional<std::filesystem::path>
    trackLocation(const std::filesystem::path& sessionDir, const std::optional<std::string>& name);
};

} // namespace sorvel
