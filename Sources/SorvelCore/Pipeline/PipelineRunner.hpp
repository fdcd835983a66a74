#pragma once

#include "SorvelCore/Contracts/Clock.hpp"
#include "SorvelCore/Contracts/FilteredNoteSegment.hpp"
#include "SorvelCore/Contracts/IDGenerator.hpp"
#include "SorvelCore/Contracts/NoteKind.hpp"
#include "SorvelCore/Contracts/NoteTemplate.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SpeakerLabels.hpp"
#include "SorvelCore/Contracts/TrackTranscript.hpp"
#include "SorvelCore/Pipeline/NoteDating.hpp"
#include "SorvelCore/Pipeline/NoteNameIdentity.hpp"
#include "SorvelCore/Pipeline/PipelineRunResult.hpp"
#include "SorvelCore/Summarizer/SummarizationConfig.hpp"
#include "SorvelCore/Summarizer/Summarizing.hpp"
#include "SorvelCore/Support/Logger.hpp"
#include "SorvelCore/Transcriber/Transcribing.hpp"
#include "SorvelCore/TranscriptMerge/MergeResult.hpp"
#include "SorvelCore/TranscriptMerge/TrackTimeOffsets.hpp"
#include "SorvelCore/TranscriptMerge/TranscriptSourceMode.hpp"
#include "SorvelCore/VaultWriter/NoteMetadata.hpp"
#include "SorvelCore/VaultWriter/SummaryContent.hpp"
#include "SorvelCore/VaultWriter/VaultWriter.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

// Turns the audio of one session (a meeting's microphone and system tracks, or one voice-note
// file) into one Markdown note in the vault, and only then moves the sources to the Trash.
// Audio is never deleted: sources that gave no transcript go into a "failed/" folder beside
// them with an error sidecar.
//
// Durable effects happen in this order and no other, each announced through a callback so a
// caller can record it and resume after a crash without losing audio or writing a second note:
//   1. the tracks are read (mic, then system, never side by side); nothing is written;
//   2. a WhisperTranscriber's model is released;
//   3. no transcript only: each source, then each existing session file, goes to failed/ and
//      failedPreservedCheckpoint follows each move; the run then throws;
//   4. onSummarizing, then the summary request (only when a summary is attempted);
//   5. under a fresh name, per attempt: notePlannedCheckpoint(name, text), then the create-only
//      write of that text;
//      under a planned name, one write and no notePlannedCheckpoint; an unwritable vault hands
//      the note to onVaultUnwritable instead;
//   6. noteWrittenCheckpoint;
//   7. audioToClean, then sessionArtifactsToClean, to the Trash.
// No source or session file is moved before step 6 has succeeded, except on the no-transcript
// path, where there is no note.
//
// Errors of run (SorvelError unless said otherwise):
//   - a transcription error, unchanged (files in place);
//   - noTranscript, or audioPreservationFailed when a file could not be moved to failed/;
//   - vaultUnwritable: planned name of the wrong shape (or not one plain path component),
//     eight fresh names taken, vault unwritable without or with a failing queue callback;
//   - noteAlreadyExists: the planned name is taken (nothing moved);
//   - notePlannedCheckpoint's own error, unchanged (nothing written);
//   - cleanupCheckpointFailed: noteWrittenCheckpoint failed (note delivered, nothing moved).
// A failed summary never fails the run (outcome `failed`, pending-summary region); a failed
// Trash move never fails it (the file is listed in strandedAudio).
//
// The runner is an immutable record without locks or state between runs: one runner may serve
// any number of runs, also concurrently as far as its transcriber and summarizer allow (the
// create-only write and the fresh-suffix retry keep concurrent notes apart). run blocks; callbacks
// are called synchronously on the calling thread, never concurrently with another step of the same
// run. Cancellation reaches a run only through the stop token handed to the transcriber and the
// summarizer.
class PipelineRunner {
public:
    // Told that the summary request is about to start; must not throw.
    using SummarizingCallback = std::function<void()>;
    // After the note was written or queued and before any file is moved; may throw.
    using NoteWrittenCheckpoint = std::function<void()>;
    // With a fresh file name and the note's text as it is about to be written under it, before
    // the write attempt; may throw.
    using NotePlannedCheckpoint =
        std::function<void(const std::string& filename, const std::string& noteText)>;
    // Queues the rendered note when the vault cannot be written; may throw. What it throws is
    // told after notQueuedText, at the end of the vaultUnwritable error's message.
    static constexpr const char* notQueuedText = ") and the note could not be queued either: ";
    using VaultUnwritableHandler =
        std::function<void(const std::string& noteText, const std::string& filename)>;
    // After each file the no-transcript path moved into failed/; must not throw.
    using FailedPreservedCheckpoint = std::function<void(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination)>;
    // Moves one file to the user's Trash or throws; the default is FailedAudioFolder's.
    using TrashMove = std::function<void(const std::filesystem::path& item)>;
    // Asked just before a file of audioToClean is moved (to the Trash, or to failed/ on the
    // no-transcript path): why it must stay, when it must (another file took its place, it
    // changed since it was read, a writer has it open); that file is then left where it is,
    // neither moved nor stranded, and the reason is logged. Must not throw.
    using SourceReplacedCheck =
        std::function<std::optional<std::string>(const std::filesystem::path& source)>;
    // Asked right after a file of audioToClean went to the Trash: what happened, when the move
    // was undone (a writer that opened the file during the move gets it back where it was);
    // logged. Must not throw.
    using SourceMovedCheck =
        std::function<std::optional<std::string>(const std::filesystem::path& source)>;

    // Every field of the record, in this order; the required ones have no default. log receives
    // each line as "[PipelineRunner] " + message; the default sink writes it to stderr.
    struct Configuration {
        std::shared_ptr<Transcribing> transcriber;
        std::shared_ptr<const Clock> clock;
        std::shared_ptr<const IDGenerator> ids;
        SpeakerLabels labels;
        NoteTemplate noteTemplate;
        std::string whisperModel;
        std::shared_ptr<const Summarizing> summarizer = nullptr;
        std::optional<SummarizationConfig> summarization = std::nullopt;
        SummarizingCallback onSummarizing = {};
        NoteKind noteKind;
        std::optional<double> durationSeconds = std::nullopt;
        std::optional<std::string> sourceFilename = std::nullopt;
        LogSink log = standardErrorLogSink();
        TrashMove moveToTrash = defaultTrashMove();
        // Writes the note; only tests replace the production writer.
        VaultWriter vaultWriter = VaultWriter();
        // Dates a fresh note from the clock's time, one the program's other notes do not carry;
        // the program hands every runner the same. None: a dating of this runner's own.
        std::shared_ptr<NoteDating> dates = nullptr;
    };

    // The arguments of one run. Absent micURL or systemURL: no transcript for that track. title
    // absent: "Untitled Meeting". plannedNoteFilename: a name recorded by an earlier attempt,
    // reused unchanged. Empty callbacks are not called.
    struct RunRequest {
        std::optional<std::filesystem::path> micURL = std::nullopt;
        std::optional<std::filesystem::path> systemURL = std::nullopt;
        std::optional<std::string> title = std::nullopt;
        std::filesystem::path vaultFolder;
        std::vector<std::filesystem::path> audioToClean = {};
        std::optional<std::string> languageHint = std::nullopt;
        TrackTimeOffsets trackOffsets = {};
        NoteWrittenCheckpoint noteWrittenCheckpoint = {};
        std::optional<std::string> plannedNoteFilename = std::nullopt;
        NotePlannedCheckpoint notePlannedCheckpoint = {};
        VaultUnwritableHandler onVaultUnwritable = {};
        FailedPreservedCheckpoint failedPreservedCheckpoint = {};
        std::optional<std::string> personalNotes = std::nullopt;
        std::vector<std::filesystem::path> sessionArtifactsToClean = {};
        std::stop_token stop = {};
        SourceReplacedCheck sourceReplaced = {};
        SourceMovedCheck sourceMoved = {};
    };

    explicit PipelineRunner(Configuration configuration);

    PipelineRunResult run(const RunRequest& request) const;

    // The identity in a planned note file name, or none when the name has the wrong shape.
    static std::optional<NoteNameIdentity> parseNoteIdentity(std::string_view filename);

    static TrashMove defaultTrashMove();

    // A summary's Markdown longer than this is cut at its last paragraph boundary before the
    // cap (with a log line), and decision or action-item lists keep only the items that fit,
    // so an outsized answer cannot make an outsized note.
    static constexpr std::size_t maxSummaryBytes = 100'000;

    const std::shared_ptr<Transcribing> transcriber;
    const std::shared_ptr<const Clock> clock;
    const std::shared_ptr<const IDGenerator> ids;
    const SpeakerLabels labels;
    const NoteTemplate noteTemplate;
    const std::string whisperModel;
    const std::shared_ptr<const Summarizing> summarizer;
    const std::optional<SummarizationConfig> summarization;
    const SummarizingCallback onSummarizing;
    const NoteKind noteKind;
    const std::optional<double> durationSeconds;
    const std::optional<std::string> sourceFilename;

private:
    struct Delivery;
    struct SummaryStep {
        std::optional<SummaryContent> content;
        SummaryOutcome outcome;
    };
    using RenderNote = std::function<std::string(const NoteNameIdentity&)>;

    void log(const std::string& message) const;
    std::optional<TrackTranscript>
    transcribeIfPresent(const std::optional<std::filesystem::path>& url,
                        const std::optional<std::string>& languageHint, std::stop_token stop) const;
    void releaseModelIfWhisper() const;
    static std::vector<FilteredNoteSegment>
    collectFilteredSegments(const std::optional<TrackTranscript>& micTranscript,
                            const std::optional<TrackTranscript>& systemTranscript,
                            const std::vector<MergedSegment>& bleedFiltered,
                            TrackTimeOffsets trackOffsets, const SpeakerLabels& labels);
    [[noreturn]] void
    takeNoTranscriptPath(const std::optional<TrackTranscript>& micTranscript,
                         const std::optional<TrackTranscript>& systemTranscript,
                         TrackTimeOffsets trackOffsets,
                         const std::vector<std::filesystem::path>& audioToClean,
                         const std::vector<std::filesystem::path>& sessionArtifactsToClean,
                         const FailedPreservedCheckpoint& failedPreservedCheckpoint,
                         const SourceReplacedCheck& sourceReplaced) const;
    // The failures' texts; `errorNumber` takes the errno value of the first that carries one.
    std::vector<std::string> preserveFailedAudioStrictly(
        const std::vector<std::filesystem::path>& files, const std::optional<std::string>& details,
        const FailedPreservedCheckpoint& onPreserved, int& errorNumber) const;
    SummaryContent cappedSummary(SummaryContent content) const;
    SummaryStep summarize(const std::vector<MergedSegment>& kept,
                          const std::optional<std::string>& personalNotes,
                          TranscriptSourceMode sourceMode, std::stop_token stop) const;
    Delivery deliver(const RenderNote& renderNote, const NoteMetadata& metadata,
                     const std::filesystem::path& vaultFolder,
                     const std::optional<std::string>& plannedNoteFilename,
                     const NotePlannedCheckpoint& notePlannedCheckpoint,
                     const VaultUnwritableHandler& onVaultUnwritable) const;
    Delivery handOffToQueue(const SorvelError& writeError, const std::string& noteText,
                            const std::string& filename, const std::filesystem::path& vaultFolder,
                            const VaultUnwritableHandler& onVaultUnwritable) const;
    std::vector<std::filesystem::path>
    moveSourcesToTrash(const std::filesystem::path& noteURL,
                       const std::vector<std::filesystem::path>& audioToClean,
                       const std::vector<std::filesystem::path>& sessionArtifactsToClean,
                       const SourceReplacedCheck& sourceReplaced,
                       const SourceMovedCheck& sourceMoved) const;

    Logger log_;
    TrashMove moveToTrash_;
    VaultWriter vaultWriter_;
    std::shared_ptr<NoteDating> dates_;
};

} // namespace sorvel
