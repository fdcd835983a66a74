#include "SorvelCore/WatchFolder/WatchFileProcessor.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Platform/AudioFileReader.hpp"
#include "SorvelCore/Platform/FailedAudioFolder.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/WatchFolder/ContainerCompleteness.hpp"
#include "SorvelCore/WatchFolder/NoteSwap.hpp"
#include "SorvelCore/WatchFolder/OggOpusDecodeError.hpp"
#include "SorvelCore/WatchFolder/OggOpusDecoder.hpp"
#include "SorvelCore/WatchFolder/OrphanedAudioTrash.hpp"
#include "SorvelCore/WatchFolder/ScratchAudioFile.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchFileFingerprint.hpp"
#include "SorvelCore/WatchFolder/WatchFileReadLease.hpp"
#include "SorvelCore/WatchFolder/WatchFileTitle.hpp"

#include <fcntl.h>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvel {

namespace {

std::string currentErrorText() {
    return errorTextForm(std::current_exception());
}

// Whether anything (a dangling link included) is still at the path.
bool entryExists(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

bool fileExists(const std::filesystem::path& file) {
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

WatchFileProcessor::WatchFileProcessor(Operations operations)
    : operations_(std::move(operations)), log_("WatchFileProcessor", operations_.log),
      facts_({.notesDestination = operations_.notesDestination,
              .vaultFolder = operations_.vaultFolder,
              .vaultIsThere = operations_.vaultIsThere,
              .inQueue = operations_.noteExistsInQueue,
              .queueTakesBack = static_cast<bool>(operations_.removeFromQueue),
              .trashFolder = operations_.trashFolder}),
      swap_({.rename = operations_.renameNote,
             .removeFromQueue = operations_.removeFromQueue,
             .inQueue = operations_.noteExistsInQueue,
             .queuedDigest = operations_.queuedNoteDigest,
             .root =
                 [this](const std::filesystem::path& destination) {
                     return facts_.swapRoot(destination);
                 },
             .afterStep = operations_.afterReplacementStep,
             .log = operations_.log}),
      disposal_({.scratchDirectory = operations_.scratchDirectory,
                 .finishIfLeft =
                     [this](const Source& source, const WatchFolderLedger& ledger) {
                         finishIfLeft(source, ledger);
                     },
                 .log = operations_.log}) {}

std::optional<double> WatchFileProcessor::readAudioDuration(const std::filesystem::path& audio) {
    try {
        const AudioFileReader reader(audio);
        const double rate = reader.sampleRateHz();
        if (rate > 0)
            return static_cast<double>(reader.frameCount()) / rate;
    } catch (...) {
    }
    return std::nullopt;
}

double WatchFileProcessor::currentDate() {
    return SystemClock().now();
}

std::filesystem::path WatchFileProcessor::defaultScratchDirectory() {
    return OggOpusDecoder::defaultScratchDirectory();
}

WatchFileOutcome WatchFileProcessor::process(const std::filesystem::path& file,
                                             const WatchFolderLedger& ledger,
                                             std::stop_token stop) {
    const auto source = Source::open(file, std::move(stop));
    try {
        const auto gathered = facts_.gather(source, ledger);
        return carryOut(source, gathered, WatchFileDecision::decide(gathered.facts), ledger);
    } catch (...) {
        // Nothing may escape to the coordinator's loop; the file stays for a later scan.
        return WatchFileOutcome::error(currentErrorText());
    }
}

WatchFileOutcome WatchFileProcessor::carryOut(const Source& source, const Gathered& gathered,
                                              WatchFileDecision::Verdict verdict,
                                              const WatchFolderLedger& ledger) const {
    using Action = WatchFileDecision::Action;
    const auto& file = source.file;
    const auto rediscover = [&]() -> std::optional<WatchFileOutcome> {
        try {
            ledger.recordDiscovered(file);
        } catch (...) {
            return WatchFileOutcome::error("Could not record discovery for " + source.path + ": " +
                                           currentErrorText());
        }
        return std::nullopt;
    };
    switch (verdict.action) {
    case Action::skip:
        return WatchFileOutcome::skippedAlreadyProcessed();
    case Action::wait:
        if (!gathered.destination)
            return WatchFileOutcome::error(WatchFileDisposal::noVaultMessage(source.name));
        if (gathered.facts.file == WatchFileDecision::FileNow::empty)
            log_(source.path + " holds no bytes yet; it waits for them.");
        else
            log_("The vault is not there to tell whether the note of " + source.path +
                 " is; the memo waits for it.");
        return WatchFileOutcome::skippedAlreadyProcessed();
    case Action::import:
        if (!gathered.record || gathered.record->state != WatchLedgerState::discovered ||
            !gathered.facts.identityMatches)
            if (auto failed = rediscover())
                return *failed;
        return importAudio(source, ledger, std::nullopt);
    case Action::resume:
        return importAudio(source, ledger, std::nullopt);
    case Action::leaveWithNote: {
        const auto& name = *gathered.noteName;
        if (gathered.record->state == WatchLedgerState::planned) {
            try {
                ledger.recordNoteWritten(file, name, source.readAudio());
            } catch (...) {
                return WatchFileOutcome::error("Could not record note-written checkpoint for " +
                                               source.path + ": " + currentErrorText());
            }
        }
        return disposal_.leave(source, name, gathered.note, gathered.destination, ledger);
    }
    case Action::leaveWithSameAudio:
        return disposal_.leaveWithSameAudio(source, gathered, ledger);
    case Action::replaceEarlier:
        return replaceEarlier(source, gathered, ledger);
    case Action::finishReplacement:
        return finishReplacement(source, gathered, ledger);
    case Action::keepBoth: {
        const auto name = UnicodeText::repaired(gathered.noteName.value_or(""));
        if (verdict.reason == WatchFileDecision::KeepReason::edited)
            log_("The note " + name + " of an earlier part of " + source.path +
                 " was changed since it was written; it is kept, and the whole file gets a note "
                 "of its own beside it.");
        else
            log_("The note " + name + " of an earlier part of " + source.path +
                 " waits in the offline queue; the whole file gets a note of its own beside it.");
        if (auto failed = rediscover())
            return *failed;
        return importAudio(source, ledger, std::nullopt);
    }
    case Action::finishGone:
        return disposal_.finishGone(source, gathered, ledger);
    case Action::joinRest:
        return joinRest(source, gathered, ledger);
    case Action::setAsideRest:
        return disposal_.setAsideRest(source, gathered);
    }
    return WatchFileOutcome::skippedAlreadyProcessed();
}

WatchFileOutcome
WatchFileProcessor::replaceEarlier(const Source& source, const Gathered& gathered,
                                   const WatchFolderLedger& ledger,
                                   const std::optional<std::filesystem::path>& joined) const {
    using Note = WatchFileDecision::Note;
    const auto note = gathered.facts.note;
    if (gathered.replacement) {
        // Stopped before the whole file's note was written: written now under the name it planned.
        const auto& earlier = *gathered.replacement;
        return importAudio(source, ledger,
                           GrownNote{.name = std::filesystem::path(earlier.place).filename(),
                                     .sha256 = earlier.sha256,
                                     .replaceAfterWrite = true,
                                     .queued = note == Note::queued,
                                     .wholeName = gathered.noteName,
                                     .place = gathered.replacementPlace},
                           joined);
    }
    const auto& name = *gathered.noteName;
    if (note == Note::moved) {
        // Where the user put it, under the user's name.
        log_("The note " + UnicodeText::repaired(name) + " of an earlier part of " + source.path +
             " is now " + UnicodeText::repaired(gathered.note.path->native()) +
             ", as it was written; the note of the whole file takes its place there.");
        return importAudio(source, ledger,
                           GrownNote{.name = gathered.note.path->filename().native(),
                                     .sha256 = gathered.record->noteSha256.value_or(""),
                                     .replaceAfterWrite = true,
                                     .place = gathered.note.path},
                           joined);
    }
    if (note == Note::gone) {
        // Nothing of the earlier note is left to keep: the whole file's note takes its name.
        try {
            ledger.recordDiscovered(source.file);
            ledger.recordPlanned(source.file, name);
        } catch (...) {
            // Without the name the whole file's note gets a new one.
        }
        return importAudio(source, ledger, std::nullopt, joined);
    }
    // The record keeps naming the earlier note until the whole file's note is written, so an
    // import that fails on the way still finds it next time.
    return importAudio(source, ledger,
                       GrownNote{.name = name,
                                 .sha256 = gathered.record->noteSha256.value_or(""),
                                 .replaceAfterWrite = true,
                                 .queued = note == Note::queued},
                       joined);
}

WatchFileOutcome WatchFileProcessor::joinRest(const Source& source, const Gathered& gathered,
                                              const WatchFolderLedger& ledger) const {
    if (source.settle() != Source::State::asRead)
        return WatchFileOutcome::error(WatchFileDisposal::beingWrittenMessage(source.name));
    const auto memo = UnicodeText::repaired(gathered.record->sourceName.value_or(source.name));
    // The memo whole again, as its writer wrote it: its first part's bytes, then the rest.
    std::optional<ScratchAudioFile> joined;
    try {
        joined = ScratchAudioFile::create(operations_.scratchDirectory(),
                                          source.file.extension().string());
        std::ofstream out(joined->path(), std::ios::binary | std::ios::trunc);
        for (const auto& part : {*gathered.firstPart, source.file}) {
            std::ifstream in(part, std::ios::binary);
            out << in.rdbuf();
            if (!in || !out)
                throw std::runtime_error("could not copy " + part.string());
        }
        out.close();
        if (!out)
            throw std::runtime_error("could not write " + joined->path().string());
    } catch (...) {
        log_("The rest " + source.path + " of the memo " + memo +
             " could not be joined to its first part: " + currentErrorText() + ".");
        return disposal_.setAsideRest(source, gathered);
    }
    log_(source.path + " begins in the middle of its recording: it is the rest of the memo " +
         memo +
         ", whose first part is still in the Trash; the two are heard as one, and the note of "
         "the whole memo takes the place of its note.");
    return replaceEarlier(source, gathered, ledger, joined->path());
}

WatchFileOutcome WatchFileProcessor::finishReplacement(const Source& source,
                                                       const Gathered& gathered,
                                                       const WatchFolderLedger& ledger) const {
    if (auto failed = swap_.finish(source, gathered, ledger))
        return *failed;
    return decideAgain(source, ledger);
}

WatchFileOutcome WatchFileProcessor::decideAgain(const Source& source,
                                                 const WatchFolderLedger& ledger) const {
    // With the replacement over, the file is what the record says or more: decided afresh.
    const auto next = facts_.gather(source, ledger);
    if (next.facts.replacing)
        return WatchFileOutcome::error("Could not finish the replacement of a note of " +
                                       source.path);
    return carryOut(source, next, WatchFileDecision::decide(next.facts), ledger);
}

void WatchFileProcessor::finishIfLeft(const Source& source, const WatchFolderLedger& ledger) const {
    if (entryExists(source.file))
        return;
    const auto gathered = facts_.gather(source, ledger);
    if (WatchFileDecision::decide(gathered.facts).action == WatchFileDecision::Action::finishGone)
        disposal_.finishGone(source, gathered, ledger);
}

WatchFileOutcome
WatchFileProcessor::importAudio(const Source& source, const WatchFolderLedger& ledger,
                                const std::optional<GrownNote>& replacing,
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
                                           source.name + ": " + currentErrorText());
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
            return disposal_.preserveAndFailPermanently(
                source, "Could not decode ogg/opus file " + source.name + ": " + currentErrorText(),
                ledger);
        }
    } else if (const auto openError = nativeAudioOpenError(file)) {
        return disposal_.preserveAndFailPermanently(
            source, "Could not open audio file " + source.name + ": " + errorTextForm(openError),
            ledger);
    }

    const auto destination = operations_.notesDestination();
    if (!destination)
        return WatchFileOutcome::error(
            WatchFileDisposal::noVaultMessage(source.name)); // the scratch file goes too
    return runPipeline(source, audio, *destination, ledger, replacing);
}

WatchFileOutcome WatchFileProcessor::runPipeline(const Source& source,
                                                 const std::filesystem::path& audio,
                                                 const std::filesystem::path& destination,
                                                 const WatchFolderLedger& ledger,
                                                 const std::optional<GrownNote>& replacing) const {
    const auto& file = source.file;
    const double date = operations_.clock();
    const auto title = WatchFileTitle::title(file.filename().native(), date);
    const auto duration = operations_.durationForFile(audio);
    const auto runner = operations_.makeRunner(NoteKind::voiceNote, duration, source.name);
    // Written by the pipeline during the run, read only after it returned.
    std::optional<std::filesystem::path> preservedURL;
    // How the source stood when the pipeline was about to move it; asRead until then.
    auto sourceState = Source::State::asRead;
    // Taken for that check and held until the run is over, so no writer opens the source
    // between the check and the move.
    std::optional<WatchFileReadLease> moveLease;
    // The name recorded for an earlier note being replaced is that note's, not this one's.
    const auto planned = replacing
                             ? replacing->wholeName
                             : WatchFileFacts::usablePlannedName(ledger.plannedNoteFilename(file));
    // Kept in the record until the earlier note is replaced, so a crash on the way is finished.
    std::optional<WatchFolderLedger::Replacement> replacement;
    if (replacing && replacing->replaceAfterWrite)
        replacement = WatchFolderLedger::Replacement{
            .place = swap_.storedPlace(destination, *replacing).generic_string(),
            .sha256 = replacing->sha256};
    // Where the whole file's note ended up when it took an earlier note's place.
    std::optional<std::filesystem::path> replacedNote;
    // The SHA-256 of a note handed to the offline queue, as the vault gets it once flushed.
    std::optional<WatchFileDigest> queuedNote;
    PipelineRunner::VaultUnwritableHandler queueNote;
    if (operations_.onVaultUnwritable)
        queueNote = [&](const std::string& text, const std::string& filename) {
            operations_.onVaultUnwritable(text, filename, replacement);
            queuedNote = WatchFileDigest::ofBytes(text);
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
                    const bool inVault = fileExists(note);
                    // A queued whole note carries its replacement with it: the flush puts it in
                    // the earlier note's place, and the record has no replacement left to do.
                    const bool handedToQueue =
                        replacement && !inVault && queuedNote && !replacing->queued;
                    // The flush puts it where the earlier note lies: the record says so.
                    if (source.digest)
                        ledger.recordNoteWritten(
                            file, *recorded, *source.digest,
                            inVault ? WatchFileDigest::ofFile(note) : queuedNote,
                            handedToQueue ? std::nullopt : replacement,
                            handedToQueue ? std::optional(replacement->place) : std::nullopt);
                    else
                        ledger.recordNoteWritten(file, *recorded);
                    if (!replacing || !source.digest)
                        return;
                    swap_.step("recorded");
                    if (replacing->queued)
                        replacedNote = swap_.takeBackQueued(source, *replacing, note, ledger);
                    else if (inVault)
                        replacedNote = swap_.replaceEarlier(source, *replacing, note, ledger);
                },
            .plannedNoteFilename = planned,
            .notePlannedCheckpoint =
                [&](const std::string& filename) {
                    ledger.recordPlanned(file, filename, source.readAudio(), replacement);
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
                if (sourceState == Source::State::asRead)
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
                    sourceState = Source::State::beingWritten;
                return undone;
            },
        });
        if (!result.strandedAudio.empty())
            return WatchFileOutcome::cleanupPending(result.noteURL, result.strandedAudio);
        if (sourceState == Source::State::changed) {
            disposal_.trashReplacedBytes(source);
            // The record keeps what it knows of the bytes that were heard and of their note: a
            // new pass decides what the file there now is.
            finishIfLeft(source, ledger);
        } else if (sourceState == Source::State::beingWritten) {
            // Someone opened it for writing after it was read. "noteWritten" stays: once the
            // writer is gone, a pass moves it to the Trash if it still is what was read, or
            // imports it anew if it changed.
        } else {
            try {
                ledger.markDone(file, source.readAudio());
            } catch (...) {
                // The source is gone, so a stale "noteWritten" only leads to the cleanup-only
                // path.
            }
        }
        if (result.queuedNoteFilename)
            return WatchFileOutcome::queued(*result.queuedNoteFilename);
        return WatchFileOutcome::processed(replacedNote.value_or(result.noteURL));
    } catch (const SorvelError& error) {
        if (error.errorCase() != SorvelError::Case::noTranscript)
            return WatchFileOutcome::error(errorTextForm(error));
    } catch (...) {
        return WatchFileOutcome::error(currentErrorText());
    }

    // No transcript. When the pipeline did not say where the audio went and the source is
    // still here, set it aside now, so the outcome never claims a preservation that did not
    // happen.
    if (!preservedURL && entryExists(file))
        return disposal_.preserveAndFailPermanently(source, WatchFileDisposal::noTranscriptReason,
                                                    ledger);
    const auto location = preservedURL.value_or(file.parent_path() / "failed" / file.filename());
    try {
        ledger.markFailed(file, WatchFileDisposal::noTranscriptReason);
    } catch (...) {
    }
    return WatchFileOutcome::failedPreserved(location);
}

std::optional<WatchFileOutcome>
WatchFileProcessor::finishImportOfGoneFile(const std::filesystem::path& file,
                                           const WatchFolderLedger& ledger) {
    try {
        if (entryExists(file))
            return std::nullopt; // an ordinary pass resumes it
        const auto source = Source::gone(file);
        const auto gathered = facts_.gather(source, ledger);
        const auto verdict = WatchFileDecision::decide(gathered.facts);
        if (verdict.action != WatchFileDecision::Action::finishGone)
            return std::nullopt;
        return disposal_.finishGone(source, gathered, ledger);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<bool> WatchFileProcessor::isNoteOfFile(const std::string& noteFilename,
                                                     const std::filesystem::path& file,
                                                     const std::optional<std::string>& noteSha256) {
    try {
        if (!isPlainPathComponent(noteFilename))
            return std::nullopt;
        const auto destination = operations_.notesDestination();
        if (!destination)
            return std::nullopt;
        // The line sits near the top; a note is not read whole for it, nor followed elsewhere.
        const auto note = *destination / noteFilename;
        const auto head = readFileStart(AT_FDCWD, note.c_str(), 64 * 1024);
        if (!head) {
            // A folder, FIFO or device under the name is no note at all, let alone the file's.
            struct stat info {};
            if (::lstat(note.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
                !S_ISLNK(info.st_mode))
                return false;
            return std::nullopt;
        }
        // As written for these bytes, whatever template wrote it. Read only when it is a plain
        // file (readFileStart refuses anything else).
        if (noteSha256) {
            const auto written = WatchFileDigest::ofFile(note);
            if (written && written->hexadecimal() == *noteSha256)
                return true;
        }
        const std::string line =
            "\n" + NoteRenderer::sourceFileLine(UnicodeText::repaired(file.filename().native())) +
            "\n";
        if (head->find(line) != std::string::npos)
            return true;
        if (head->find("\n" + std::string(NoteRenderer::sourceFileLabel)) != std::string::npos)
            return false;    // it names another source
        return std::nullopt; // edited since, or a template that names no source

    } catch (...) {
        return std::nullopt;
    }
}

std::exception_ptr WatchFileProcessor::nativeAudioOpenError(const std::filesystem::path& file) {
    try {
        const AudioFileReader reader(file);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace sorvel
