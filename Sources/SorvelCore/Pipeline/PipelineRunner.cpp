/*
 * Turns up to two recorded tracks into one note and then clears their sources away. The order is
 * fixed: transcribe, merge on a shared timeline, summarize, render and deliver, and only then move
 * audio to the Trash. Two things divert it: without any text the audio is preserved under failed/
 * and the run ends in an error, and with an unwritable vault the note goes to the caller's queue
 * handler. The caller's checkpoints are called between these steps, so their position relative to
 * the writes and moves is part of the contract.
 */
#include "SorvelCore/Pipeline/PipelineRunner.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Pipeline/UniqueNoteDates.hpp"
#include "SorvelCore/Platform/FailedAudioFolder.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/Support/WithoutTrailingSeparators.hpp"
#include "SorvelCore/Transcriber/WhisperTranscriber.hpp"
#include "SorvelCore/TranscriptMerge/TranscriptMerger.hpp"
#include "SorvelCore/TranscriptMerge/TranscriptSourceModeDetector.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/VaultWriter/VaultWriter.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <tuple>

namespace sorvel {
namespace {

constexpr const char* untitledMeeting = "Untitled Meeting";
// Bounds the retries in deliver when a file name is already taken; each attempt draws a new suffix
// and keeps the date.
constexpr int freshNameAttempts = 8;
constexpr double mergeDedupeThreshold = 0.8;

// Works only inside a catch block: elsewhere std::current_exception has nothing to give.
std::string currentErrorText() {
    return errorTextForm(std::current_exception());
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += parts[i];
    }
    return out;
}

// The shared empty vector lets an absent track be handled like a silent one, and its static
// lifetime keeps the returned reference valid. For a present transcript the reference lives only
// as long as the optional passed in.
const std::vector<TranscriptSegment>& segmentsOf(const std::optional<TrackTranscript>& transcript) {
    static const std::vector<TranscriptSegment> none;
    return transcript ? transcript->segments : none;
}

// Moves a track from its own clock to the common one: with an offset of 1.5 a segment from 2.0 to
// 3.0 becomes 3.5 to 4.5. The input stays untouched.
std::vector<TranscriptSegment> shifted(const std::vector<TranscriptSegment>& segments,
                                       double offsetSeconds) {
    // A zero offset must leave every time bit for bit as the transcriber gave it.
    if (offsetSeconds == 0)
        return segments;
    std::vector<TranscriptSegment> out = segments;
    for (auto& segment : out) {
        segment.start += offsetSeconds;
        segment.end += offsetSeconds;
    }
    return out;
}

// A track with segments goes before one without, and the microphone before the system track within
// each group. If mic has no segments and says "en" while system has some and says "de", the answer
// is "de"; if neither has segments, it is "en".
std::string primaryLanguage(const std::optional<TrackTranscript>& mic,
                            const std::optional<TrackTranscript>& system) {
    if (mic && !mic->segments.empty())
        return mic->detectedLanguage;
    if (system && !system->segments.empty())
        return system->detectedLanguage;
    if (mic)
        return mic->detectedLanguage;
    if (system)
        return system->detectedLanguage;
    return "unknown";
}

// Looks at the path itself without following a link, so a link whose target is gone still counts
// as a file to be cleaned up. A lookup that fails outright counts as absent, since the error is
// not reported.
bool fileExists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// Two spellings of one file ("a/./b", "a/x/../b", relative or absolute) give one key.
std::string standardizedKey(const std::filesystem::path& path) {
    std::error_code ignored;
    auto absolute = std::filesystem::absolute(path, ignored);
    // std::filesystem::absolute gives an empty path on error; the path as given then serves as the
    // key, so unrelated files do not all fall together under an empty one.
    if (absolute.empty())
        absolute = path;
    // The normalizing is purely textual and resolves no links: a link and its target keep
    // different keys.
    return withoutTrailingSeparators(absolute.lexically_normal());
}

} // namespace

// What step 13 delivered: the note's location and, for a queued note, its file name.
struct PipelineRunner::Delivery {
    // For a queued note this is the place it is meant for in the vault, where this run has not
    // written it.
    std::filesystem::path noteURL;
    std::optional<std::string> queuedNoteFilename;
};

// dates_ ends up set whether or not the caller supplies a dating object, and deliver relies on
// that when it uses it without a check.
PipelineRunner::PipelineRunner(Configuration c)
    : transcriber(std::move(c.transcriber)), clock(std::move(c.clock)), ids(std::move(c.ids)),
      labels(std::move(c.labels)), noteTemplate(c.noteTemplate),
      whisperModel(std::move(c.whisperModel)), summarizer(std::move(c.summarizer)),
      summarization(std::move(c.summarization)), onSummarizing(std::move(c.onSummarizing)),
      noteKind(c.noteKind), durationSeconds(c.durationSeconds),
      sourceFilename(std::move(c.sourceFilename)), log_("PipelineRunner", std::move(c.log)),
      moveToTrash_(std::move(c.moveToTrash)), vaultWriter_(std::move(c.vaultWriter)),
      dates_(c.dates ? std::move(c.dates) : std::make_shared<UniqueNoteDates>()) {}

// Any replacement for this function must report failure by throwing, because moveSourcesToTrash
// learns of a failed move in no other way than an exception.
PipelineRunner::TrashMove PipelineRunner::defaultTrashMove() {
    return [](const std::filesystem::path& item) { FailedAudioFolder::moveToTrash(item); };
}

std::optional<NoteNameIdentity> PipelineRunner::parseNoteIdentity(std::string_view filename) {
    return NoteNameIdentity::parse(filename);
}

void PipelineRunner::log(const std::string& message) const {
    log_(message);
}

// An absent track gives no transcript, which later steps keep apart from a transcript without
// segments, for instance when they choose the language.
std::optional<TrackTranscript>
PipelineRunner::transcribeIfPresent(const std::optional<std::filesystem::path>& url,
                                    const std::optional<std::string>& languageHint,
                                    std::stop_token stop) const {
    if (!url)
        return std::nullopt;
    return transcriber->transcribe(*url, languageHint, std::move(stop));
}

// Only the Whisper transcriber is released here; for any other type the cast gives null and
// nothing happens. run calls this on success and on failure alike, so the model is not held
// through the summary or after an error.
void PipelineRunner::releaseModelIfWhisper() const {
    if (auto* whisper = dynamic_cast<WhisperTranscriber*>(transcriber.get()))
        whisper->release();
}

// Gathers what was left out of the transcript from three places: the filtered segments of each
// track and those the merge removed as bleed. The times need different handling. Track segments
// come straight from the transcriber and get their offset here, while bleed segments come out of a
// merge that already ran on shifted times.
std::vector<FilteredNoteSegment>
PipelineRunner::collectFilteredSegments(const std::optional<TrackTranscript>& micTranscript,
                                        const std::optional<TrackTranscript>& systemTranscript,
                                        const std::vector<MergedSegment>& bleedFiltered,
                                        TrackTimeOffsets trackOffsets,
                                        const SpeakerLabels& labels) {
    std::vector<FilteredNoteSegment> out;
    const auto trackFiltered = [&out](const std::optional<TrackTranscript>& transcript,
                                      const std::string& speaker, double offset) {
        if (!transcript)
            return;
        for (const auto& segment : transcript->filteredSegments)
            out.push_back({speaker, segment.start + offset, segment.end + offset, segment.text,
                           segment.reason, segment.peakDecibels, segment.sustainedDecibels});
    };
    trackFiltered(micTranscript, labels.me, trackOffsets.mic);
    trackFiltered(systemTranscript, labels.participants, trackOffsets.system);
    // Adding an offset here would shift these times twice. They carry no decibel values, hence the
    // two empty optionals.
    for (const auto& segment : bleedFiltered)
        out.push_back({segment.speaker, segment.start, segment.end, segment.text,
                       FilterReason::bleedDedupe, std::nullopt, std::nullopt});
    // std::string compares bytes as unsigned char, which for UTF-8 is scalar-value order.
    std::stable_sort(
        out.begin(), out.end(), [](const FilteredNoteSegment& a, const FilteredNoteSegment& b) {
            // Start time decides first, and the other fields break ties, so segments that begin
            // together come out in the same order whichever source they were collected from.
            return std::forward_as_tuple(a.start, a.speaker, a.end, rawValue(a.reason), a.text) <
                   std::forward_as_tuple(b.start, b.speaker, b.end, rawValue(b.reason), b.text);
        });
    return out;
}

// Tries every file even after one fails and gives the error texts, so an empty result means that
// all were preserved. errorNumber is in and out: the caller sets it to 0 and gets back the first
// number other than 0 found among the failures.
std::vector<std::string> PipelineRunner::preserveFailedAudioStrictly(
    const std::vector<std::filesystem::path>& files, const std::optional<std::string>& details,
    const FailedPreservedCheckpoint& onPreserved, int& errorNumber) const {
    std::vector<std::string> failures;
    const auto reason = SorvelError::noTranscript();
    for (const auto& file : files) {
        std::filesystem::path destination;
        try {
            destination =
                FailedAudioFolder::preserveFailed(file, file.parent_path(), reason, details);
        } catch (...) {
            const auto text = currentErrorText();
            try {
                // Throwing the same exception again lets its type be examined: a std::exception
                // can yield an error number, anything else leaves errorNumber as it was. The text
                // was taken before, so both kinds are logged.
                throw;
            } catch (const std::exception& failure) {
                // A later failure does not replace a number already found. With failures numbered
                // 0, 28 and 13 in that order the result is 28.
                if (errorNumber == 0)
                    errorNumber = SorvelError::errorNumberOf(failure);
            } catch (...) {
            }
            log("Could not preserve " + file.string() + " under failed/: " + text);
            failures.push_back(text);
            continue;
        }
        // Called outside the try block, so an exception from the checkpoint ends the whole loop
        // and reaches the caller; it is not counted as a failure to preserve the file.
        if (onPreserved)
            onPreserved(file, destination);
    }
    return failures;
}

// Never returns normally: it throws noTranscript when all the listed files were preserved and
// audioPreservationFailed otherwise. run depends on this, as it goes straight on to merging after
// the call.
void PipelineRunner::takeNoTranscriptPath(
    const std::optional<TrackTranscript>& micTranscript,
    const std::optional<TrackTranscript>& systemTranscript, TrackTimeOffsets trackOffsets,
    const std::vector<std::filesystem::path>& audioToClean,
    const std::vector<std::filesystem::path>& sessionArtifactsToClean,
    const FailedPreservedCheckpoint& failedPreservedCheckpoint,
    const SourceReplacedCheck& sourceReplaced) const {
    log("No transcript produced (empty/silent audio); preserving source audio under failed/");
    // No source mode is determined here, so the microphone keeps the configured label.
    const auto filtered =
        collectFilteredSegments(micTranscript, systemTranscript, {}, trackOffsets, labels);
    // Stays empty when nothing was filtered, so the preserved audio then carries no extra details.
    std::optional<std::string> details;
    if (!filtered.empty()) {
        std::vector<std::string> lines;
        for (const auto& segment : filtered)
            lines.push_back(NoteRenderer::filteredSegmentDescriptor(segment, false));
        details = "Filtered segments (text redacted; the audio itself is preserved here in "
                  "failed/):\n" +
                  joined(lines, "\n");
    }
    // Audio is listed whether or not it still exists (a vanished track is a failure to report);
    // session files only when present.
    std::vector<std::filesystem::path> files;
    for (const auto& file : audioToClean) {
        // A file the caller reports as replaced is no longer the audio that was transcribed, so it
        // is neither moved nor counted as a failure. Without a callback no file is held back.
        if (const auto reason = sourceReplaced ? sourceReplaced(file) : std::nullopt) {
            log("Leaving " + file.string() + " in place: " + *reason + ".");
            continue;
        }
        files.push_back(file);
    }
    for (const auto& artifact : sessionArtifactsToClean)
        if (fileExists(artifact))
            files.push_back(artifact);
    int errorNumber = 0;
    const auto failures =
        preserveFailedAudioStrictly(files, details, failedPreservedCheckpoint, errorNumber);
    // Plain noTranscript tells the caller that the audio is in failed/, so it may be thrown only
    // when not a single file failed.
    if (failures.empty())
        throw SorvelError::noTranscript();
    // The cause's number goes along, so the application can say a full disk in the user's words.
    throw SorvelError(SorvelError::Case::audioPreservationFailed,
                      "Transcription produced no transcript, but the audio could NOT be fully "
                      "preserved under failed/: " +
                          joined(failures, " | ") +
                          " The session stays retryable; fix the cause and run `sorvel recover` "
                          "again.",
                      errorNumber);
}

// Runs after the note is delivered, so a failed move does not fail the run: the file is logged and
// returned as stranded. Audio comes before session files in the result because they are handled in
// that order.
std::vector<std::filesystem::path> PipelineRunner::moveSourcesToTrash(
    const std::filesystem::path& noteURL, const std::vector<std::filesystem::path>& audioToClean,
    const std::vector<std::filesystem::path>& sessionArtifactsToClean,
    const SourceReplacedCheck& sourceReplaced, const SourceMovedCheck& sourceMoved) const {
    std::set<std::string> seen;
    std::vector<std::filesystem::path> stranded;
    // Said once, before the first source that really goes: never for files that stay.
    bool announced = false;
    const auto clean = [&](const std::filesystem::path& file) {
        // A file listed twice, perhaps in two spellings or both as audio and as a session file, is
        // tried once and so can be stranded only once.
        if (!seen.insert(standardizedKey(file)).second)
            return;
        // A source that is already gone needs no move and is not stranded.
        if (!fileExists(file))
            return;
        try {
            moveToTrash_(file);
        } catch (...) {
            // A file someone else removed meanwhile is gone all the same: not stranded.
            if (fileExists(file)) {
                log("Trash move failed for " + file.string() + ": " + currentErrorText());
                stranded.push_back(file);
            }
        }
    };
    for (const auto& file : audioToClean) {
        if (const auto reason = sourceReplaced ? sourceReplaced(file) : std::nullopt) {
            log("Leaving " + file.string() + " in place: " + *reason + ".");
            continue;
        }
        // The existence test keeps the announcement out of the log when there is nothing left to
        // move.
        if (!announced && fileExists(file)) {
            log("Moving source audio to Trash...");
            announced = true;
        }
        clean(file);
        // Asked only after the move was tried, and not for files left in place above. A text it
        // returns is logged and has no effect on the stranded list.
        if (const auto undone = sourceMoved ? sourceMoved(file) : std::nullopt)
            log(*undone);
    }
    if (!sessionArtifactsToClean.empty()) {
        log("Moving session artifacts (notes.md) to Trash...");
        for (const auto& file : sessionArtifactsToClean)
            clean(file);
    }
    if (!stranded.empty()) {
        std::vector<std::string> paths;
        for (const auto& file : stranded)
            paths.push_back(file.string());
        log("WARNING: the note was written (" + noteURL.string() + ") but " +
            std::to_string(stranded.size()) + " source audio/session " +
            "artifact file(s) could not be moved to Trash and STILL EXIST on disk: " +
            joined(paths, ", "));
    }
    return stranded;
}

// Decides what an unwritable vault means. Without a handler the write error goes on to the caller
// unchanged; with one, the note's text and name are handed over and the delivery counts as a
// success that carries the queued name.
PipelineRunner::Delivery
PipelineRunner::handOffToQueue(const SorvelError& writeError, const std::string& noteText,
                               const std::string& filename,
                               const std::filesystem::path& vaultFolder,
                               const VaultUnwritableHandler& onVaultUnwritable) const {
    if (!onVaultUnwritable)
        throw writeError;
    try {
        onVaultUnwritable(noteText, filename);
    } catch (...) {
        // The new error joins both causes, the vault's and the queue's, because by now the note
        // has landed in neither place.
        throw SorvelError::vaultUnwritable("Vault unreachable (" + writeError.message() +
                                           notQueuedText + currentErrorText());
    }
    log("Note queued (vault unreachable): " + filename);
    return {vaultFolder / filename, filename};
}

// Writes the note under one of two naming rules. A planned name from an earlier attempt is reused,
// with date and suffix read back from it, so the text renders with the same identity. Otherwise a
// fresh date is taken and suffixes are tried until a name is free. In both cases only
// vaultUnwritable leads to the queue.
PipelineRunner::Delivery
PipelineRunner::deliver(const RenderNote& renderNote, const NoteMetadata& metadata,
                        const std::filesystem::path& vaultFolder,
                        const std::optional<std::string>& plannedNoteFilename,
                        const NotePlannedCheckpoint& notePlannedCheckpoint,
                        const VaultUnwritableHandler& onVaultUnwritable) const {
    const VaultWriter& writer = vaultWriter_;
    // This branch does not fall through to the fresh names below: it returns or throws, since a
    // new name here could leave a second note for the same recording.
    if (plannedNoteFilename) {
        // The name comes from a stored record: it must stay one name inside the vault.
        const auto identity = isPlainPathComponent(*plannedNoteFilename)
                                  ? parseNoteIdentity(*plannedNoteFilename)
                                  : std::nullopt;
        // Covers both refusals: a name that is not a plain path component, such as one with a
        // directory in it, and one that parses to no identity.
        if (!identity)
            throw SorvelError::vaultUnwritable(
                "Planned note filename '" + *plannedNoteFilename + "' does not match the " +
                "YYYY-MM-DD-HHmm-<4hex>-<slug>.md shape; refusing to guess a new identity.");
        // A name recorded before names were capped would fail every write; every attempt
        // shortens it the same way, so the note still has one name.
        const auto filename = NoteRenderer::fittedFilename(*plannedNoteFilename);
        const auto text = renderNote(*identity);
        try {
            return {writer.write(text, filename, vaultFolder), std::nullopt};
        } catch (const SorvelError& error) {
            // A collision is passed to the caller here too, instead of being retried under another
            // suffix.
            if (error.errorCase() != SorvelError::Case::vaultUnwritable)
                throw;
            return handOffToQueue(error, text, filename, vaultFolder, onVaultUnwritable);
        }
    }

    // No other note of this program carries it: the date is what a generic note is known by.
    const double noteDate = dates_->dateFor(clock->now());
    // The date was taken once before the loop, so retries do not use up further dates; only the
    // suffix and what is derived from it change.
    for (int attempt = 1; attempt <= freshNameAttempts; ++attempt) {
        const NoteNameIdentity identity{noteDate, ids->hex4()};
        const auto filename = NoteRenderer::filename(metadata, identity.date, identity.suffix);
        // Rendered again for each attempt because the text holds the same suffix as the file name,
        // and the two must agree.
        const auto text = renderNote(identity);
        // Has to come before the write: if the run is cut off in between, the recorded name lets
        // the next attempt write the same note. It is called on every attempt, so the last name
        // reported is the one in use. If it throws, nothing is written for that attempt.
        if (notePlannedCheckpoint)
            notePlannedCheckpoint(filename, text);
        try {
            return {writer.write(text, filename, vaultFolder), std::nullopt};
        } catch (const SorvelError& error) {
            // The existing note stays as it is, and the next pass draws another suffix for the
            // same date.
            if (error.errorCase() == SorvelError::Case::noteAlreadyExists) {
                log("Note filename collision for " + filename +
                    "; retrying with a fresh suffix (attempt " + std::to_string(attempt) + ").");
                continue;
            }
            if (error.errorCase() != SorvelError::Case::vaultUnwritable)
                throw;
            return handOffToQueue(error, text, filename, vaultFolder, onVaultUnwritable);
        }
    }
    // Reached only when every attempt met an existing note. The error is thrown directly and does
    // not pass through handOffToQueue, so such a note is not queued.
    throw SorvelError::vaultUnwritable("Could not find a unique note filename in " +
                                       vaultFolder.string() + " after " +
                                       std::to_string(freshNameAttempts) + " attempts; " +
                                       "the existing notes were left untouched.");
}

// Gives the summary, if there is one, together with the outcome that explains its absence. A
// missing summarizer or key skips the call, and an error from the summarizer becomes the outcome
// failed, so the note is still delivered.
PipelineRunner::SummaryStep
PipelineRunner::summarize(const std::vector<MergedSegment>& kept,
                          const std::optional<std::string>& personalNotes,
                          TranscriptSourceMode sourceMode, std::stop_token stop) const {
    if (!summarizer)
        return {std::nullopt, SummaryOutcome::skippedNoSummarizer};
    // A key of blanks is not empty: it goes ahead and the service judges it.
    if (!summarization || summarization->apiKey.empty())
        return {std::nullopt, SummaryOutcome::skippedNoAPIKey};
    // Comes after the skip checks, so the caller hears of a summary only when one is really going
    // to be requested.
    if (onSummarizing)
        onSummarizing();
    std::optional<std::string> notesForSummary;
    // Governs only what is sent to the summarizer. The note itself receives the personal notes
    // from run regardless of this setting.
    if (summarization->includePersonalNotesInSummary && personalNotes &&
        !UnicodeText::isBlank(*personalNotes))
        notesForSummary = personalNotes;
    const auto transcript = NoteRenderer::transcriptBlockText(kept, noteKind);
    try {
        const auto result = summarizer->summarize(
            transcript, notesForSummary, summarization->format, summarization->customInstructions,
            summarization->apiKey, summarization->model, sourceMode, std::move(stop));
        return {cappedSummary({result.summaryMarkdown, result.decisions, result.actionItems}),
                SummaryOutcome::summarized};
    } catch (...) {
        // Cancellation included: the note still lands now, with a region to fill in later.
        log("Summarization failed (note lands with a pending marker): " + currentErrorText());
        return {std::nullopt, SummaryOutcome::failed};
    }
}

// Limits the text, the decisions and the action items separately, each to maxSummaryBytes, so a
// long text takes no room from the lists. Content within the limits passes through unchanged.
SummaryContent PipelineRunner::cappedSummary(SummaryContent content) const {
    const auto original = content.summaryMarkdown.size();
    if (original > maxSummaryBytes) {
        // Whole paragraphs read better than a cut mid-sentence; one huge paragraph is cut at a
        // character boundary instead.
        const auto paragraphEnd = content.summaryMarkdown.rfind("\n\n", maxSummaryBytes);
        // The search finds the last paragraph break that begins at or before the limit, so the
        // kept part cannot exceed it. With a limit of 100 and breaks at 40, 90 and 130, the first
        // 90 bytes stay. A break at position 0 is refused because it would leave an empty summary.
        content.summaryMarkdown =
            paragraphEnd != std::string::npos && paragraphEnd > 0
                ? content.summaryMarkdown.substr(0, paragraphEnd)
                : UnicodeText::prefixFittingBytes(content.summaryMarkdown, maxSummaryBytes);
        log("Summary was " + std::to_string(original) + " bytes, more than " +
            std::to_string(maxSummaryBytes) + "; the note keeps its first " +
            std::to_string(content.summaryMarkdown.size()) + " bytes.");
    }
    for (auto* items : {&content.decisions, &content.actionItems}) {
        std::size_t total = 0, kept = 0;
        // Stops at the first item that does not fit, even if a later one would, so the list keeps
        // its order without gaps. With a limit of 100 and sizes 60, 30, 20 and 5 the total reaches
        // 90, 20 more would make 110, and two items remain.
        while (kept < items->size() && total + (*items)[kept].size() <= maxSummaryBytes)
            total += (*items)[kept++].size();
        if (kept < items->size()) {
            log("Summary listed " + std::to_string(items->size()) + " items, " +
                std::to_string(maxSummaryBytes) + " bytes of which hold only the first " +
                std::to_string(kept) + "; the note keeps those.");
            items->resize(kept);
        }
    }
    return content;
}

// Carries one recording through all stages. An error up to the end of delivery leaves this method
// before anything goes to the Trash, so a retry still finds its audio, in place or under failed/.
PipelineRunResult PipelineRunner::run(const RunRequest& request) const {
    // The names bind by position to the members of RunRequest. Reordering its members without
    // changing this list would silently swap values of the same type, such as micURL and
    // systemURL.
    const auto& [micURL, systemURL, title, vaultFolder, audioToClean, languageHint, trackOffsets,
                 noteWrittenCheckpoint, plannedNoteFilename, notePlannedCheckpoint,
                 onVaultUnwritable, failedPreservedCheckpoint, personalNotes,
                 sessionArtifactsToClean, stop, sourceReplaced, sourceMoved] = request;
    const int trackCount = (micURL ? 1 : 0) + (systemURL ? 1 : 0);
    log("Transcribing " + std::to_string(trackCount) + " track(s)...");

    std::optional<TrackTranscript> micTranscript;
    std::optional<TrackTranscript> systemTranscript;
    try {
        // One after the other, so only one model is ever resident.
        micTranscript = transcribeIfPresent(micURL, languageHint, stop);
        systemTranscript = transcribeIfPresent(systemURL, languageHint, stop);
    } catch (...) {
        // Done before the rethrow, since no later line of this method runs. The exception itself
        // goes on unchanged.
        releaseModelIfWhisper();
        log("Transcription failed (audio left in place for retry): " + currentErrorText());
        throw;
    }
    releaseModelIfWhisper();

    const auto& micSegments = segmentsOf(micTranscript);
    const auto& systemSegments = segmentsOf(systemTranscript);
    const auto hasText = [](const TranscriptSegment& segment) {
        return !UnicodeText::isBlank(segment.text);
    };
    // Segments holding nothing but blanks count as no text, so a recording with only such segments
    // is preserved as failed audio and yields no note.
    if (std::none_of(micSegments.begin(), micSegments.end(), hasText) &&
        std::none_of(systemSegments.begin(), systemSegments.end(), hasText))
        takeNoTranscriptPath(micTranscript, systemTranscript, trackOffsets, audioToClean,
                             sessionArtifactsToClean, failedPreservedCheckpoint, sourceReplaced);

    const auto sourceMode =
        TranscriptSourceModeDetector::detect(micSegments, systemSegments, noteKind);
    // The labels for this run follow from the detected mode. The merge and the filtered list must
    // both use them, or one speaker could appear under two names in the same note.
    const auto runLabels = TranscriptSourceModeDetector::resolved(labels, sourceMode);
    // From here on both tracks share one timeline. Merging unshifted segments would interleave the
    // speakers wrongly whenever one track began later than the other.
    const auto micShifted = shifted(micSegments, trackOffsets.mic);
    const auto systemShifted = shifted(systemSegments, trackOffsets.system);

    log("Merging " + std::to_string(micShifted.size()) + " mic + " +
        std::to_string(systemShifted.size()) + " system segment(s)...");
    const auto merged = TranscriptMerger::mergeWithFiltered(micShifted, systemShifted, runLabels,
                                                            mergeDedupeThreshold);
    const auto filtered = collectFilteredSegments(micTranscript, systemTranscript,
                                                  merged.bleedFiltered, trackOffsets, runLabels);
    if (!filtered.empty())
        log(std::to_string(filtered.size()) +
            " filtered segment(s) preserved in the note's hidden sorvel:filtered block.");

    // Has to precede rendering, because the summary is part of the text that is written or queued.
    const auto summary = summarize(merged.kept, personalNotes, sourceMode, stop);

    NoteMetadata metadata;
    // Only an absent title is replaced; an empty one is passed on as given.
    metadata.title = title.value_or(untitledMeeting);
    metadata.participantsLabel = labels.participants;
    metadata.detectedLanguage = primaryLanguage(micTranscript, systemTranscript);
    metadata.whisperModel = whisperModel;
    metadata.tags = noteKind == NoteKind::meeting ? std::vector<std::string>{"meeting"}
                                                  : std::vector<std::string>{"voice", "audio"};
    metadata.durationSeconds = durationSeconds;
    metadata.sourceFilename = sourceFilename;

    log("Writing note to " + vaultFolder.string() + "...");
    // Built once; each attempt only changes the identity.
    NoteRenderer::RenderRequest renderRequest{.noteTemplate = noteTemplate,
                                              .segments = merged.kept,
                                              .metadata = metadata,
                                              .noteDate = 0,
                                              .noteIDSuffix = {},
                                              .filteredSegments = filtered,
                                              .summary = summary.content,
                                              .kind = noteKind,
                                              .personalNotes = personalNotes};
    // Holds a reference to renderRequest and changes it on each call, so it must not outlive this
    // method or be called from two threads at once. deliver uses it only while it runs.
    const RenderNote renderNote = [&renderRequest](const NoteNameIdentity& identity) {
        renderRequest.noteDate = identity.date;
        renderRequest.noteIDSuffix = identity.suffix;
        return NoteRenderer::render(renderRequest);
    };
    const auto delivery = deliver(renderNote, metadata, vaultFolder, plannedNoteFilename,
                                  notePlannedCheckpoint, onVaultUnwritable);
    log((delivery.queuedNoteFilename ? "Note queued: " : "Note written: ") +
        delivery.noteURL.string());

    // The last gate before any source is moved. A queued note passes it as well, since its text is
    // then held by the queue handler.
    if (noteWrittenCheckpoint) {
        try {
            noteWrittenCheckpoint();
        } catch (...) {
            // Throwing here skips the cleanup below. Moving the audio without a record of the
            // finished note would leave a session that still looks undone but has lost its
            // sources.
            throw SorvelError::cleanupCheckpointFailed(
                "The note was written (" + delivery.noteURL.string() +
                ") but the cleanup checkpoint could not be " + "persisted: " + currentErrorText() +
                ". NO audio was moved -- every source file is untouched. Do NOT run " +
                "`sorvel recover` until the session manifest is writable again: recovery would " +
                "re-transcribe this audio and create a DUPLICATE note.");
        }
    }

    // Leftover files do not turn the run into an error: they reach the caller in the result, next
    // to the delivered note.
    auto stranded = moveSourcesToTrash(delivery.noteURL, audioToClean, sessionArtifactsToClean,
                                       sourceReplaced, sourceMoved);
    return {delivery.noteURL, std::move(stranded), delivery.queuedNoteFilename, summary.outcome};
}

} // namespace sorvel
