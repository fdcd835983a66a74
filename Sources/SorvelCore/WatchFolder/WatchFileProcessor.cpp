#include "SorvelCore/WatchFolder/WatchFileProcessor.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Platform/AudioFileReader.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/WatchFolder/OggOpusDecoder.hpp"
#include "SorvelCore/WatchFolder/ScratchAudioFile.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace sorvel {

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
                 .log = operations_.log}),
      import_({.makeRunner = operations_.makeRunner,
               .notesDestination = operations_.notesDestination,
               .onVaultUnwritable = operations_.onVaultUnwritable,
               .durationForFile = operations_.durationForFile,
               .clock = operations_.clock,
               .scratchDirectory = operations_.scratchDirectory,
               .finishIfLeft =
                   [this](const Source& source, const WatchFolderLedger& ledger) {
                       finishIfLeft(source, ledger);
                   },
               .endReplacement =
                   [this](const Source& source, const WatchFolderLedger& ledger) {
                       return endReplacementOnceWritten(source, ledger);
                   },
               .log = operations_.log},
              swap_, disposal_) {}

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
        return WatchFileOutcome::error(errorTextForm(std::current_exception()));
    }
}

WatchFileOutcome WatchFileProcessor::carryOut(const Source& source, const Gathered& gathered,
                                              WatchFileDecision::Verdict verdict,
                                              const WatchFolderLedger& ledger) const {
    using Action = WatchFileDecision::Action;
    using Reason = WatchFileDecision::Reason;
    const auto& file = source.file;
    const auto rediscover = [&]() -> std::optional<WatchFileOutcome> {
        try {
            ledger.recordDiscovered(file);
        } catch (...) {
            return WatchFileOutcome::error("Could not record discovery for " + source.path + ": " +
                                           errorTextForm(std::current_exception()));
        }
        return std::nullopt;
    };
    switch (verdict.action) {
    case Action::skip:
        return WatchFileOutcome::skippedAlreadyProcessed();
    case Action::wait:
        if (verdict.reason == Reason::noVault)
            return WatchFileOutcome::error(WatchFileDisposal::noVaultMessage(source.name));
        if (verdict.reason == Reason::noBytesYet)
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
        return import_.hear(source, ledger, std::nullopt);
    case Action::resume:
        return import_.hear(source, ledger, std::nullopt);
    case Action::leaveWithNote: {
        const auto& name = *gathered.noteName;
        if (gathered.record->state == WatchLedgerState::planned) {
            try {
                ledger.recordNoteWritten(file, name, source.readAudio());
            } catch (...) {
                return WatchFileOutcome::error("Could not record note-written checkpoint for " +
                                               source.path + ": " +
                                               errorTextForm(std::current_exception()));
            }
        }
        return disposal_.leave(source, name, gathered.note, gathered.destination, ledger);
    }
    case Action::leaveWithSameAudio:
        return disposal_.leaveWithSameAudio(source, gathered, ledger);
    case Action::replaceEarlier:
        return replaceEarlier(source, gathered, ledger);
    case Action::takeEarlierName:
        return takeEarlierName(source, gathered, ledger);
    case Action::resumeReplacement:
        return resumeReplacement(source, gathered, ledger);
    case Action::swapWholeIn:
    case Action::finishSwap:
    case Action::leaveSwapToQueue:
    case Action::takeBackEarlier:
    case Action::keepWholeNote:
        return finishReplacement(source, gathered, verdict, ledger);
    case Action::keepBoth: {
        const auto name = UnicodeText::repaired(gathered.noteName.value_or(""));
        if (verdict.reason == Reason::edited)
            log_("The note " + name + " of an earlier part of " + source.path +
                 " was changed since it was written; it is kept, and the whole file gets a note "
                 "of its own beside it.");
        else
            log_("The note " + name + " of an earlier part of " + source.path +
                 " waits in the offline queue; the whole file gets a note of its own beside it.");
        if (auto failed = rediscover())
            return *failed;
        return import_.hear(source, ledger, std::nullopt);
    }
    case Action::finishGone:
        return disposal_.finishGone(source, gathered, ledger);
    case Action::joinRest:
        return joinRest(source, gathered, ledger, &WatchFileProcessor::replaceEarlier);
    case Action::joinRestUnderEarlierName:
        return joinRest(source, gathered, ledger, &WatchFileProcessor::takeEarlierName);
    case Action::setAsideRest:
        return disposal_.setAsideRest(source, gathered);
    case Action::joinRestToFailedPart:
        return import_.hearWithFailedPart(source, *gathered.firstPart, ledger);
    }
    return WatchFileOutcome::skippedAlreadyProcessed();
}

WatchFileOutcome
WatchFileProcessor::replaceEarlier(const Source& source, const Gathered& gathered,
                                   const WatchFolderLedger& ledger,
                                   const std::optional<std::filesystem::path>& joined) const {
    using Note = WatchFileDecision::Note;
    const auto note = gathered.facts.note;
    const auto& name = *gathered.noteName;
    if (note == Note::moved) {
        // Where the user put it, under the user's name.
        log_("The note " + UnicodeText::repaired(name) + " of an earlier part of " + source.path +
             " is now " + UnicodeText::repaired(gathered.note.path->native()) +
             ", as it was written; the note of the whole file takes its place there.");
        return import_.hear(source, ledger,
                            GrownNote{.name = gathered.note.path->filename().native(),
                                      .sha256 = gathered.record->noteSha256.value_or(""),
                                      .place = gathered.note.path},
                            joined);
    }
    // The record keeps naming the earlier note until the whole file's note is written, so an
    // import that fails on the way still finds it next time.
    return import_.hear(source, ledger,
                        GrownNote{.name = name, .sha256 = gathered.record->noteSha256.value_or("")},
                        joined);
}

WatchFileOutcome WatchFileProcessor::resumeReplacement(const Source& source,
                                                       const Gathered& gathered,
                                                       const WatchFolderLedger& ledger) const {
    const auto& earlier = *gathered.replacement;
    return import_.hear(source, ledger,
                        GrownNote{.name = std::filesystem::path(earlier.place).filename(),
                                  .sha256 = earlier.sha256,
                                  .wholeName = gathered.noteName,
                                  .place = gathered.replacementPlace});
}

WatchFileOutcome
WatchFileProcessor::takeEarlierName(const Source& source, const Gathered& gathered,
                                    const WatchFolderLedger& ledger,
                                    const std::optional<std::filesystem::path>& joined) const {
    const auto& name = *gathered.noteName;
    log_("The note " + UnicodeText::repaired(name) + " of an earlier part of " + source.path +
         " was deleted; the note of the whole file is written under its name.");
    try {
        ledger.recordDiscovered(source.file);
        ledger.recordPlanned(source.file, name);
    } catch (...) {
        // Without the name the whole file's note gets a new one.
    }
    return import_.hear(source, ledger, std::nullopt, joined);
}

WatchFileOutcome WatchFileProcessor::joinRest(const Source& source, const Gathered& gathered,
                                              const WatchFolderLedger& ledger,
                                              WholeNote wholeNote) const {
    if (source.settle() != Source::State::asRead)
        return WatchFileOutcome::error(WatchFileDisposal::beingWrittenMessage(source.name));
    const auto memo = UnicodeText::repaired(gathered.record->sourceName.value_or(source.name));
    // The memo whole again, as its writer wrote it: its first part's bytes, then the rest.
    std::optional<ScratchAudioFile> joined;
    try {
        joined = import_.join(*gathered.firstPart, source.file);
    } catch (...) {
        log_("The rest " + source.path + " of the memo " + memo +
             " could not be joined to its first part: " + errorTextForm(std::current_exception()) +
             ".");
        return disposal_.setAsideRest(source, gathered);
    }
    log_(source.path + " begins in the middle of its recording: it is the rest of the memo " +
         memo + ", whose first part is still in the Trash; the two are heard as one.");
    return (this->*wholeNote)(source, gathered, ledger, joined->path());
}

WatchFileOutcome WatchFileProcessor::finishReplacement(const Source& source,
                                                       const Gathered& gathered,
                                                       WatchFileDecision::Verdict verdict,
                                                       const WatchFolderLedger& ledger) const {
    try {
        endReplacement(source, gathered, verdict, ledger);
    } catch (...) {
        return WatchFileOutcome::error("Could not record note-written checkpoint for " +
                                       source.path + ": " +
                                       errorTextForm(std::current_exception()));
    }
    return decideAgain(source, ledger);
}

std::optional<std::filesystem::path>
WatchFileProcessor::endReplacement(const Source& source, const Gathered& gathered,
                                   WatchFileDecision::Verdict verdict,
                                   const WatchFolderLedger& ledger) const {
    using Action = WatchFileDecision::Action;
    switch (verdict.action) {
    case Action::swapWholeIn:
        return swap_.swapIn(source, gathered, ledger);
    case Action::finishSwap:
        return swap_.finishSwap(source, gathered, ledger);
    case Action::leaveSwapToQueue:
        swap_.leaveToQueue(source, gathered, ledger);
        break;
    case Action::takeBackEarlier: {
        if (swap_.takeBack(source, gathered, ledger))
            break;
        // Flushed meanwhile, or changed since it was queued: decided again, knowing the queue
        // does not give it back.
        auto again = facts_.gather(source, ledger);
        again.facts.queueTakesBack = false;
        return endReplacement(source, again, WatchFileDecision::decide(again.facts), ledger);
    }
    case Action::keepWholeNote:
        swap_.keepWholeNote(source, gathered, verdict.reason, ledger);
        break;
    default:
        break; // nothing of a replacement to end: a later pass decides
    }
    return std::nullopt;
}

std::optional<std::filesystem::path>
WatchFileProcessor::endReplacementOnceWritten(const Source& source,
                                              const WatchFolderLedger& ledger) const {
    try {
        const auto gathered = facts_.gather(source, ledger);
        return endReplacement(source, gathered, WatchFileDecision::decide(gathered.facts), ledger);
    } catch (...) {
        // The record still names the earlier note: a later pass ends the replacement.
        return std::nullopt;
    }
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
    if (somethingAt(source.file))
        return;
    const auto gathered = facts_.gather(source, ledger);
    if (WatchFileDecision::decide(gathered.facts).action == WatchFileDecision::Action::finishGone)
        disposal_.finishGone(source, gathered, ledger);
}

std::optional<WatchFileOutcome>
WatchFileProcessor::finishImportOfGoneFile(const std::filesystem::path& file,
                                           const WatchFolderLedger& ledger) {
    try {
        if (somethingAt(file))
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

} // namespace sorvel
