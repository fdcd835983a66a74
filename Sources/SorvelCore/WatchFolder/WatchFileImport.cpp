#include "SorvelCore/WatchFolder/WatchFileImport.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Platform/AudioFileReader.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/WatchFolder/OggOpusDecodeError.hpp"
#include "SorvelCore/WatchFolder/OggOpusDecoder.hpp"
#include "SorvelCore/WatchFolder/TrashedAudio.hpp"
#include "SorvelCore/WatchFolder/WatchFileReadLease.hpp"
#include "SorvelCore/WatchFolder/WatchFileTitle.hpp"

#include <fstream>
#include <stdexcept>
#include <utility>

namespace sorvel {

namespace {

bool noteThere(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(file, error);
}

std::string lowercaseASCII(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Names the conversion error's kind, then its underlying text.
std::string decodeErrorText(const OggOpusDecodeError& error) {
    const char* kind = error.kind() == OggOpusDecodeError::Kind::corruptContainer
                           ? "corruptContainer"
                           : "transient";
    return std::string(kind) + "(" + error.what() + ")";
}

} // namespace

WatchFileImport::WatchFileImport(Operations operations, const GrownNoteSwap& swap,
                                 const WatchFileDisposal& disposal)
    : operations_(std::move(operations)), log_("WatchFileProcessor", operations_.log), swap_(swap),
      disposal_(disposal) {}

ScratchAudioFile WatchFileImport::join(const std::filesystem::path& firstPart,
                                       const std::filesystem::path& rest) const {
    auto joined =
        ScratchAudioFile::create(operations_.scratchDirectory(), rest.extension().string());
    std::ofstream out(joined.path(), std::ios::binary | std::ios::trunc);
    for (const auto& part : {firstPart, rest}) {
        std::ifstream in(part, std::ios::binary);
        out << in.rdbuf();
        if (!in || !out)
            throw std::runtime_error("could not copy " + part.string());
    }
    out.close();
    if (!out)
        throw std::runtime_error("could not write " + joined.path().string());
    return joined;
}

WatchFileOutcome WatchFileImport::hear(const WatchFileSource& source,
                                       const WatchFolderLedger& ledger,
                                       const std::optional<GrownNoteSwap::GrownNote>& replacing,
                                       const std::optional<std::filesystem::path>& joined) const {
    const auto& file = joined ? *joined : source.file;
    // The decoded M4A of an Ogg Opus source, deleted whatever way the run ends.
    std::optional<ScratchAudioFile> scratch;
    std::filesystem::path audio = file;
    const auto extension = lowercaseASCII(file.extension().string());
    if (extension == ".ogg" || extension == ".opus") {
        std::filesystem::path scratchDirectory;
        try {
            scratchDirectory = operations_.scratchDirectory();
        } catch (...) {
            return WatchFileOutcome::error("Could not prepare the decode scratch directory for " +
                                           source.name + ": " +
                                           errorTextForm(std::current_exception()));
        }
        try {
            scratch = OggOpusDecoder::convertToM4A(file, scratchDirectory);
            audio = scratch->path();
        } catch (const OggOpusDecodeError& error) {
            if (error.kind() == OggOpusDecodeError::Kind::transient)
                return WatchFileOutcome::error(
                    "Could not write the decode scratch file for " + source.name +
                    " (left in place for retry): " + errorTextForm(error.underlying()));
            return disposal_.preserveAndFailPermanently(
                source,
                "Could not decode ogg/opus file " + source.name + ": " + decodeErrorText(error),
                ledger);
        } catch (...) {
            return disposal_.preserveAndFailPermanently(source,
                                                        "Could not decode ogg/opus file " +
                                                            source.name + ": " +
                                                            errorTextForm(std::current_exception()),
                                                        ledger);
        }
    } else if (const auto openError = nativeAudioOpenError(file)) {
        return disposal_.preserveAndFailPermanently(
            source, "Could not open audio file " + source.name + ": " + errorTextForm(openError),
            ledger);
    }

    const auto destination = operations_.notesDestination();
    if (!destination)
        return WatchFileOutcome::waitingForVault(
            WatchFileDisposal::noVaultMessage(source.name)); // the scratch file goes too
    // The recording as heard, when it is the source joined to its first part: the record
    // keeps it, so the very file its writer wrote is known if it is added again.
    const auto whole = joined ? WatchFileDigest::ofFile(*joined) : std::nullopt;
    return runPipeline(source, audio, *destination, ledger, replacing, whole);
}

WatchFileOutcome WatchFileImport::hearWithFailedPart(const WatchFileSource& source,
                                                     const std::filesystem::path& firstPart,
                                                     const WatchFolderLedger& ledger) const {
    if (source.settle() != WatchFileSource::State::asRead)
        return WatchFileOutcome::error(WatchFileDisposal::beingWrittenMessage(source.name));
    std::optional<ScratchAudioFile> joined;
    try {
        joined = join(firstPart, source.file);
    } catch (...) {
        return WatchFileOutcome::error(
            "The rest " + source.path + " of the memo under " +
            UnicodeText::repaired(firstPart.native()) +
            " could not be joined to it: " + errorTextForm(std::current_exception()));
    }
    log_(source.path +
         " begins in the middle of its recording: it is the rest of the "
         "memo " +
         UnicodeText::repaired(firstPart.native()) +
         ", which could not be heard by itself; the two are heard as one.");
    try {
        ledger.recordDiscovered(source.file);
    } catch (...) {
        return WatchFileOutcome::error("Could not record discovery for " + source.path + ": " +
                                       errorTextForm(std::current_exception()));
    }
    auto outcome = hear(source, ledger, std::nullopt, joined->path());
    if (outcome.kind == WatchFileOutcome::Kind::processed ||
        outcome.kind == WatchFileOutcome::Kind::queued ||
        outcome.kind == WatchFileOutcome::Kind::cleanupPending) {
        if (outcome.kind != WatchFileOutcome::Kind::cleanupPending)
            disposal_.takeOutOfFailed(firstPart);
        // Its failure was told under that name: what became of it is told too.
        outcome.joinedPart = firstPart;
    }
    return outcome;
}

WatchFileOutcome
WatchFileImport::runPipeline(const WatchFileSource& source, const std::filesystem::path& audio,
                             const std::filesystem::path& destination,
                             const WatchFolderLedger& ledger,
                             const std::optional<GrownNoteSwap::GrownNote>& replacing,
                             const std::optional<WatchFileDigest>& whole) const {
    const auto& file = source.file;
    const double date = operations_.clock();
    const auto title = WatchFileTitle::title(file.filename().native(), date);
    const auto duration = operations_.durationForFile(audio);
    const auto runner = operations_.makeRunner(NoteKind::voiceNote, duration, source.name);
    // Written by the pipeline during the run, read only after it returned.
    std::optional<std::filesystem::path> preservedURL;
    // How the source stood when the pipeline was about to move it; asRead until then.
    auto sourceState = WatchFileSource::State::asRead;
    // Taken for that check and held until the run is over, so no writer opens the source
    // between the check and the move.
    std::optional<WatchFileReadLease> moveLease;
    // The name recorded for an earlier note being replaced is that note's, not this one's.
    const auto planned = replacing
                             ? replacing->wholeName
                             : WatchFileFacts::usablePlannedName(ledger.plannedNoteFilename(file));
    // Kept in the record until the earlier note is replaced, so a crash on the way is finished.
    std::optional<WatchFolderLedger::Replacement> replacement;
    if (replacing)
        replacement = WatchFolderLedger::Replacement{
            .place = swap_.storedPlace(destination, *replacing).generic_string(),
            .sha256 = replacing->sha256,
            .identity = replacing->identity};
    // Where the whole file's note ended up when it took an earlier note's place.
    std::optional<std::filesystem::path> replacedNote;
    // The SHA-256 of a note handed to the offline queue, as the vault gets it once flushed.
    std::optional<WatchFileDigest> queuedNote;
    std::optional<std::string> queuedIdentity;
    PipelineRunner::VaultUnwritableHandler queueNote;
    if (operations_.onVaultUnwritable)
        queueNote = [&](const std::string& text, const std::string& filename) {
            operations_.onVaultUnwritable(text, filename, replacement);
            queuedNote = WatchFileDigest::ofBytes(text);
            queuedIdentity = NoteIdentity::of(text);
        };

    try {
        const auto result = runner.run({
            .micURL = audio,
            .title = title,
            .vaultFolder = destination,
            .audioToClean = {file},
            .trackOffsets = TrackTimeOffsets::zero(),
            .noteWrittenCheckpoint =
                [&] {
                    if (replacement)
                        swap_.step("written");
                    const auto recorded = ledger.plannedNoteFilename(file);
                    if (!recorded)
                        throw SorvelError::cleanupCheckpointFailed(
                            "No planned note filename recorded for " + source.path +
                            "; refusing to persist a cleanup checkpoint without a known identity.");
                    const auto note = destination / *recorded;
                    // A queued whole note carries its replacement with it as well: the flush
                    // puts it in the earlier note's place.
                    if (source.digest)
                        ledger.recordNoteWritten(
                            file,
                            {.filename = *recorded,
                             .audioRead = *source.digest,
                             .note = noteThere(note) ? WatchFileDigest::ofFile(note) : queuedNote,
                             .noteIdentity =
                                 noteThere(note) ? NoteIdentity::ofFile(note) : queuedIdentity,
                             .replacement = replacement,
                             .whole = whole});
                    else
                        ledger.recordNoteWritten(file, *recorded);
                    if (!replacing || !source.digest)
                        return;
                    swap_.step("recorded");
                    replacedNote = swap_.endOnceWritten(source, ledger);
                },
            .plannedNoteFilename = planned,
            .notePlannedCheckpoint =
                [&](const std::string& filename, const std::string& text) {
                    const auto note = WatchFileDigest::ofBytes(text);
                    ledger.recordPlanned(
                        file, filename, source.readAudio(), replacement,
                        note ? std::optional(WatchFolderLedger::PlannedNote{
                                   .digest = *note, .identity = NoteIdentity::of(text)})
                             : std::nullopt);
                    if (replacement)
                        swap_.step("planned");
                },
            .onVaultUnwritable = queueNote,
            .failedPreservedCheckpoint =
                [&](const std::filesystem::path&, const std::filesystem::path& preserved) {
                    preservedURL = preserved;
                },
            .stop = source.stop,
            .sourceReplaced = [&](const std::filesystem::path& item) -> std::optional<std::string> {
                if (item != file)
                    return std::nullopt;
                sourceState = source.settle(moveLease);
                if (sourceState == WatchFileSource::State::asRead)
                    return std::nullopt;
                return source.reasonToStay(sourceState);
            },
            .sourceMoved = [&](const std::filesystem::path& item) -> std::optional<std::string> {
                if (item != file || !moveLease)
                    return std::nullopt;
                auto undone = source.bringBackForWaitingWriter(*moveLease);
                // The writer waits no longer than the move took.
                moveLease.reset();
                if (undone)
                    sourceState = WatchFileSource::State::beingWritten;
                return undone;
            },
        });
        // A note that took an earlier part's note's place lies there, and is that note's now.
        const auto ofTheMemo = [&](WatchFileOutcome outcome) {
            if (replacedNote && replacement)
                outcome.replaced = WatchFileOutcome::ReplacedNote{
                    .sha256 = replacement->sha256, .identity = replacement->identity};
            return outcome;
        };
        if (!result.strandedAudio.empty())
            return ofTheMemo(WatchFileOutcome::cleanupPending(replacedNote.value_or(result.noteURL),
                                                              result.strandedAudio));
        if (sourceState == WatchFileSource::State::changed) {
            disposal_.trashReplacedBytes(source);
            // The record keeps what it knows of the bytes that were heard and of their note: a
            // new pass decides what the file there now is.
            disposal_.finishIfLeft(source, ledger);
        } else if (sourceState == WatchFileSource::State::beingWritten) {
            // Someone opened it for writing after it was read. "noteWritten" stays: once the
            // writer is gone, a pass moves it to the Trash if it still is what was read, or
            // imports it anew if it changed.
        } else {
            try {
                ledger.markDone(file, source.readAudio(), trashedIn(source));
            } catch (...) {
                // The source is gone, so a stale "noteWritten" only leads to the cleanup-only
                // path.
            }
        }
        if (result.queuedNoteFilename)
            return WatchFileOutcome::queued(*result.queuedNoteFilename);
        return ofTheMemo(WatchFileOutcome::processed(replacedNote.value_or(result.noteURL)));
    } catch (const SorvelError& error) {
        if (error.errorCase() != SorvelError::Case::noTranscript)
            return WatchFileOutcome::error(errorTextForm(error));
    } catch (...) {
        return WatchFileOutcome::error(errorTextForm(std::current_exception()));
    }

    // No transcript. When the pipeline did not say where the audio went and the source is
    // still here, set it aside now, so the outcome never claims a preservation that did not
    // happen.
    if (!preservedURL && somethingAt(file))
        return disposal_.preserveAndFailPermanently(source, WatchFileDisposal::noTranscriptReason,
                                                    ledger);
    const auto location = preservedURL.value_or(file.parent_path() / "failed" / file.filename());
    try {
        ledger.markFailed(file, WatchFileDisposal::noTranscriptReason);
    } catch (...) {
    }
    return WatchFileOutcome::failedPreserved(location);
}

std::optional<std::filesystem::path>
WatchFileImport::trashedIn(const WatchFileSource& source) const {
    if (!source.digest || !operations_.trashFolder || somethingAt(source.file))
        return std::nullopt;
    return TrashedAudio::holding(operations_.trashFolder(source.file.parent_path()),
                                 source.digest->sizeBytes, source.digest->hexadecimal());
}

std::exception_ptr WatchFileImport::nativeAudioOpenError(const std::filesystem::path& file) {
    try {
        const AudioFileReader reader(file);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace sorvel
