/*
 * Drives one watch-folder file to a result by repeating a cycle: bring the note index up to date,
 * gather facts about the file, its ledger record and its note, let WatchFileDecision choose an
 * action, and carry that action out. The work itself lies with the members for import, note
 * replacement and disposal, which share the callbacks in operations_. A file that has already left
 * the folder goes through one such cycle, which may only finish its record. Failures inside these
 * cycles come back as outcomes or as no answer, not as exceptions.
 */
#include "SorvelCore/WatchFolder/WatchFileProcessor.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Platform/AudioFileReader.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/WatchFolder/OggOpusDecoder.hpp"
#include "SorvelCore/WatchFolder/ScratchAudioFile.hpp"
#include "SorvelCore/WatchFolder/VaultNoteIndex.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace sorvel {

// Each part is built from operations_, not from the parameter, which has been moved from by then.
// The parts also depend on one another: swap_ and disposal_ are given facts_, and import_ keeps
// references to swap_ and disposal_. They must therefore be initialised in this order and live as
// long as import_ does; a member-wise copy of the processor would leave its import_ referring to
// the members of the old one.
WatchFileProcessor::WatchFileProcessor(Operations operations)
    : operations_(std::move(operations)), log_("WatchFileProcessor", operations_.log),
      facts_({.notesDestination = operations_.notesDestination,
              .vaultFolder = operations_.vaultFolder,
              .vaultIsThere = operations_.vaultIsThere,
              .inQueue = operations_.noteExistsInQueue,
              .queueTakesBack = static_cast<bool>(operations_.removeFromQueue),
              .queuedDigest = operations_.queuedNoteDigest,
              .trashFolder = operations_.trashFolder,
              .noteIndex = operations_.noteIndex}),
      swap_(
          {
              .rename = operations_.renameNote,
              .removeFromQueue = operations_.removeFromQueue,
              .queuedDigest = operations_.queuedNoteDigest,
              .afterStep = operations_.afterReplacementStep,
              .log = operations_.log,
          },
          facts_),
      disposal_({.scratchDirectory = operations_.scratchDirectory,
                 .log = operations_.log,
                 .trashFolder = operations_.trashFolder},
                facts_),
      import_({.makeRunner = operations_.makeRunner,
               .notesDestination = operations_.notesDestination,
               .onVaultUnwritable = operations_.onVaultUnwritable,
               .durationForFile = operations_.durationForFile,
               .clock = operations_.clock,
               .scratchDirectory = operations_.scratchDirectory,
               .log = operations_.log,
               .trashFolder = operations_.trashFolder},
              swap_, disposal_),
      replacement_(operations_.log, import_, swap_, disposal_) {}

// Divides the frame count by the sample rate, so 480000 frames at 48000 Hz give 10 seconds. A file
// that cannot be read as audio, or that reports a rate of zero, gives no duration instead of an
// error.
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
        // Each decision runs on facts gathered after the last step carried out. Only the end of
        // a replacement asks for another, and a replacement ends in one step, or two when the
        // queue would not give the earlier note back.
        WatchNoteReplacement::Swapped swapped;
        // Rounds 0 and 1 run whatever the facts say. From round 2 on, a replacement still under
        // way ends in an error, which keeps a swap that never settles from looping forever.
        for (int round = 0;; ++round) {
            // Comes before gathering because the facts are drawn from this index too.
            catchUpNoteIndex(source.stop);
            const auto gathered = facts_.gather(source, ledger);
            if (round >= 2 && gathered.facts.replacing)
                return WatchFileOutcome::error("Could not finish the replacement of a note of " +
                                               source.path);
            // No outcome means the step changed something and the next round must decide afresh.
            // What the step did to the notes is kept in swapped, which outlives the round.
            if (auto outcome = carryOut(source, gathered, WatchFileDecision::decide(gathered.facts),
                                        ledger, swapped)) {
                // The note a stopped replacement put in the earlier note's place is that note's.
                if (swapped.place && !outcome->replaced && outcome->noteURL == *swapped.place &&
                    (outcome->kind == WatchFileOutcome::Kind::processed ||
                     outcome->kind == WatchFileOutcome::Kind::cleanupPending))
                    outcome->replaced = swapped.earlier;
                return *outcome;
            }
        }
    } catch (...) {
        // Nothing may escape to the coordinator's loop; the file stays for a later scan.
        return WatchFileOutcome::error(errorTextForm(std::current_exception()));
    }
}

// Turns one verdict into the step that fulfils it; an empty result asks process for another round.
// Several branches dereference optional facts, such as the record, the note name or the first
// part, without a check: they rely on the decision choosing such an action only when the fact is
// present.
std::optional<WatchFileOutcome>
WatchFileProcessor::carryOut(const Source& source, const Gathered& gathered,
                             WatchFileDecision::Verdict verdict, const WatchFolderLedger& ledger,
                             WatchNoteReplacement::Swapped& swapped) const {
    using Action = WatchFileDecision::Action;
    using Reason = WatchFileDecision::Reason;
    const auto& file = source.file;
    // Puts the file's record back to discovered. A value here means failure and is returned to the
    // caller as it is; none means the import may go on.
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
        // Only a missing vault choice has an outcome of its own. The other two waits report the
        // same outcome as a finished file, so the log line is what tells them apart.
        if (verdict.reason == Reason::noVault)
            return WatchFileOutcome::waitingForVault(
                WatchFileDisposal::noVaultMessage(source.name));
        if (verdict.reason == Reason::noBytesYet)
            log_(source.path + " holds no bytes yet; it waits for them.");
        else
            log_("The vault is not there to tell whether the note of " + source.path +
                 " is; the memo waits for it.");
        return WatchFileOutcome::skippedAlreadyProcessed();
    case Action::import:
        // A record already in the discovered state for this same file is left alone. With no
        // record, another state or another identity, the ledger must start over before the import
        // adds its checkpoints.
        if (!gathered.record || gathered.record->state != WatchLedgerState::discovered ||
            !gathered.facts.identityMatches)
            if (auto failed = rediscover())
                return *failed;
        return import_.hear(source, ledger, std::nullopt);
    // Goes straight to hearing without touching the record, so that checkpoints already made are
    // kept.
    case Action::resume:
        return import_.hear(source, ledger, std::nullopt);
    case Action::leaveWithNote: {
        const auto& name = *gathered.noteName;
        // The note exists although the ledger only got as far as planning it. That is recorded
        // before the source is disposed of; if recording fails, the source stays where it is and a
        // later scan can try again.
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
    case Action::recordEarlierNote:
        return replacement_.recordEarlierNote(source, gathered, ledger);
    case Action::leaveWithSameAudio:
        return disposal_.leaveWithSameAudio(source, gathered, ledger);
    case Action::replaceEarlier:
        return replacement_.replaceEarlier(source, gathered, ledger);
    case Action::takeEarlierName:
        return replacement_.takeEarlierName(source, gathered, ledger);
    case Action::resumeReplacement:
        return replacement_.resume(source, gathered, ledger);
    // These five share one entry point, which receives the verdict to tell them apart and reports
    // through swapped any note it put in place.
    case Action::swapWholeIn:
    case Action::finishSwap:
    case Action::leaveSwapToQueue:
    case Action::takeBackEarlier:
    case Action::keepWholeNote:
        return replacement_.finish(source, gathered, verdict, ledger, swapped);
    // The earlier note stays untouched: the file is recorded as newly discovered and heard with no
    // note to replace, so its own note is written beside the other. The name is repaired for the
    // log text only.
    case Action::keepBoth: {
        const auto name = UnicodeText::repaired(gathered.noteName.value_or(""));
        if (verdict.reason == Reason::edited)
            log_("The note " + name + " of an earlier part of " + source.path +
                 " was changed since it was written; it is kept, and the whole file gets a note "
                 "of its own beside it.");
        else
            log_("The queued note " + name + " of an earlier part of " + source.path +
                 " could not be taken back as it was queued; it is kept, and the whole file gets "
                 "a note of its own beside it.");
        if (auto failed = rediscover())
            return *failed;
        return import_.hear(source, ledger, std::nullopt);
    }
    case Action::finishGone:
        return disposal_.finishGone(source, gathered, ledger);
    // The two joins differ only in what becomes of the whole note: it replaces the earlier note,
    // or takes its name.
    case Action::joinRest:
        return replacement_.joinRest(source, gathered, ledger,
                                     WatchNoteReplacement::WholeNote::replacesEarlier);
    case Action::joinRestUnderEarlierName:
        return replacement_.joinRest(source, gathered, ledger,
                                     WatchNoteReplacement::WholeNote::takesEarlierName);
    case Action::setAsideRest:
        return disposal_.setAsideRest(source, gathered);
    case Action::joinRestToFailedPart:
        return import_.hearWithFailedPart(source, *gathered.firstPart, ledger);
    }
    // Every case above returns, so this serves only an action value that matches none of them.
    return WatchFileOutcome::skippedAlreadyProcessed();
}

// Points the index at the vault folder and the notes folder, then refreshes it. A folder that is
// not set, or whose callback is missing, is left out. The folders must be given first, since the
// refresh works on what is covered.
void WatchFileProcessor::catchUpNoteIndex(std::stop_token stop) const {
    const auto& index = operations_.noteIndex;
    // A bare folder where the vault's drive is not mounted must not empty the index.
    if (!index || (operations_.vaultIsThere && !operations_.vaultIsThere()))
        return;
    std::vector<std::filesystem::path> folders;
    for (const auto& folder :
         {operations_.vaultFolder ? operations_.vaultFolder() : std::nullopt,
          operations_.notesDestination ? operations_.notesDestination() : std::nullopt})
        if (folder)
            folders.push_back(*folder);
    index->cover(std::move(folders));
    index->refresh(std::move(stop));
}

// Makes a single pass with no second round, and acts on one verdict only; any other leaves the
// record as it is and gives no outcome.
std::optional<WatchFileOutcome>
WatchFileProcessor::finishImportOfGoneFile(const std::filesystem::path& file,
                                           const WatchFolderLedger& ledger) {
    try {
        if (somethingAt(file))
            return std::nullopt; // an ordinary pass resumes it
        const auto source = Source::gone(file);
        // An empty stop token can never be stopped, so this refresh is not cut short by a stop
        // request.
        catchUpNoteIndex({});
        const auto gathered = facts_.gather(source, ledger);
        const auto verdict = WatchFileDecision::decide(gathered.facts);
        if (verdict.action != WatchFileDecision::Action::finishGone)
            return std::nullopt;
        return disposal_.finishGone(source, gathered, ledger);
    } catch (...) {
        return std::nullopt;
    }
}

// Weighs the evidence from strongest to weakest: the digest of the whole note, then the exact
// source line, then a source line naming something else. Whatever settles nothing ends as none,
// which callers must not read as false.
std::optional<bool> WatchFileProcessor::isNoteOfFile(const std::string& noteFilename,
                                                     const std::filesystem::path& file,
                                                     const std::optional<std::string>& noteSha256) {
    try {
        // A name with separators in it could lead out of the notes folder.
        if (!isPlainPathComponent(noteFilename))
            return std::nullopt;
        const auto destination = operations_.notesDestination();
        if (!destination)
            return std::nullopt;
        // The line sits near the top; a note is not read whole for it, nor followed elsewhere.
        const auto note = *destination / noteFilename;
        // Reads at most 65536 bytes from the start of the note.
        const auto head = readFileStart(AT_FDCWD, note.c_str(), 64 * 1024);
        // lstat looks at the entry itself, so a link is not judged by its target. A link, a
        // missing entry or a regular file that could not be read all give none.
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
            // A match proves the note is as written. A mismatch proves nothing, since the note may
            // have been edited, so the search for the source line follows.
            const auto written = WatchFileDigest::ofFile(note);
            if (written && written->hexadecimal() == *noteSha256)
                return true;
        }
        // The newlines on both sides demand a whole line: without the last one, the line for
        // "memo.m4" would also be found inside the one for "memo.m4a".
        const std::string line =
            "\n" + NoteRenderer::sourceFileLine(UnicodeText::repaired(file.filename().native())) +
            "\n";
        if (head->find(line) != std::string::npos)
            return true;
        // Must come after the exact search, because the file's own line carries this label too and
        // would be taken for another source.
        if (head->find("\n" + std::string(NoteRenderer::sourceFileLabel)) != std::string::npos)
            return false;    // it names another source
        return std::nullopt; // edited since, or a template that names no source

    } catch (...) {
        return std::nullopt;
    }
}

} // namespace sorvel
