#include "SorvelCore/WatchFolder/WatchFileDisposal.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Platform/FailedAudioFolder.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/WatchFolder/NoteSwap.hpp"
#include "SorvelCore/WatchFolder/OrphanedAudioTrash.hpp"
#include "SorvelCore/WatchFolder/TrashedAudio.hpp"
#include "SorvelCore/WatchFolder/WatchFileReadLease.hpp"

#include <sys/stat.h>
#include <utility>

namespace sorvel {

WatchFileDisposal::WatchFileDisposal(Operations operations, const WatchFileFacts& facts)
    : operations_(std::move(operations)), log_("WatchFileProcessor", operations_.log),
      facts_(facts) {}

void WatchFileDisposal::finishIfLeft(const WatchFileSource& source,
                                     const WatchFolderLedger& ledger) const {
    if (somethingAt(source.file))
        return;
    const auto gathered = facts_.gather(source, ledger);
    if (WatchFileDecision::decide(gathered.facts).action == WatchFileDecision::Action::finishGone)
        finishGone(source, gathered, ledger);
}

std::string WatchFileDisposal::noVaultMessage(const std::string& name) {
    return "No vault configured; " + name + " left in place for a later scan";
}

std::string WatchFileDisposal::replacedMessage(const std::string& name) {
    return name + " was replaced while it was imported; the new file is left for a new pass";
}

std::string WatchFileDisposal::beingWrittenMessage(const std::string& name) {
    return name + " is still being written; it is left for a new pass";
}

void WatchFileDisposal::trashReplacedBytes(const WatchFileSource& source) const {
    if (!source.held || !source.digest)
        return;
    const int fd = source.held->get();
    struct stat info {};
    // Still linked somewhere (renamed, moved): a later pass finds it with its note.
    if (::fstat(fd, &info) != 0 || info.st_nlink != 0)
        return;
    // Deleted, with nothing in its place: what the user threw away is not brought back.
    if (!somethingAt(source.file))
        return;
    // Written over in place: nothing of the bytes that were heard is left to keep.
    const auto now = WatchFileDigest::ofDescriptor(fd);
    if (!now || !(*now == *source.digest))
        return;
    // Saved anew whole over its first part: the file there carries these bytes on.
    if (WatchFileFacts::onlyGrewFrom(source.file, source.digest->sizeBytes,
                                     source.digest->hexadecimal()))
        return;
    try {
        // Copied in the scratch folder, which a start sweeps, never in the user's folder: a stop
        // during the copy leaves nothing there.
        OrphanedAudioTrash::keep(fd, operations_.scratchDirectory(), source.file.filename());
        log_("Another recording took the name of " + source.path +
             " after it was heard; its bytes are in the Trash, and the new one is a memo of its "
             "own.");
    } catch (...) {
        log_("The bytes of " + source.path +
             ", which another recording replaced after they were heard, could not be put in the "
             "Trash: " +
             errorTextForm(std::current_exception()) + ".");
    }
}

WatchFileOutcome WatchFileDisposal::leaveWithSameAudio(const WatchFileSource& source,
                                                       const WatchFileFacts::Gathered& gathered,
                                                       const WatchFolderLedger& ledger) const {
    const auto& earlier = *gathered.sameAudio;
    const auto planned = *WatchFileFacts::usablePlannedName(earlier.planned);
    const auto audio = source.readAudio();
    // Where the note was found, which its user may have renamed or moved since it was written.
    const auto& found = gathered.sameAudioNote;
    const auto note = found.path ? UnicodeText::repaired(found.path->native()) + " is there"
                                 : UnicodeText::repaired(planned) + " waits in the offline queue";
    log_(source.path + " holds the very audio of " +
         UnicodeText::repaired(earlier.sourceName.value_or("an earlier memo")) + ", whose note " +
         note + "; it leaves without a second note.");
    try {
        // What finds that note goes with these bytes' record: the next copy of them that
        // comes back finds it through this record as well.
        std::optional<std::string> seenAt;
        if (found.path && gathered.destination)
            if (const auto place =
                    NoteSwap::placeIn(facts_.swapRoot(*gathered.destination), *found.path))
                seenAt = place->generic_string();
        if (audio)
            ledger.recordLeavingWith(source.file, earlier, seenAt, *audio);
        else
            ledger.recordNoteWritten(source.file, planned, audio);
    } catch (...) {
        return WatchFileOutcome::error("Could not record note-written checkpoint for " +
                                       source.path + ": " +
                                       errorTextForm(std::current_exception()));
    }
    auto outcome = leave(source, planned, gathered.sameAudioNote, gathered.destination, ledger);
    // The earlier name's import ends here too, when it is that memo's and nothing is there now.
    if (earlier.sourceName && isPlainPathComponent(*earlier.sourceName)) {
        const auto former = source.file.parent_path() / *earlier.sourceName;
        const auto formerRecord = ledger.entry(former);
        // The name's record is still about those bytes: another recording may have taken it.
        if (WatchFolderLedger::pathKey(former) == earlier.pathKey && !somethingAt(former) &&
            formerRecord && formerRecord->audioSha256 == earlier.audioSha256) {
            try {
                ledger.markDone(former);
            } catch (...) {
                // The next start finishes it as the record of a file that left.
            }
        }
    }
    // A memo still on its way out under another name had its note reported when it was
    // written; bytes that come back after their memo finished are told where their note is.
    if (earlier.state == WatchLedgerState::noteWritten &&
        (outcome.kind == WatchFileOutcome::Kind::processed ||
         outcome.kind == WatchFileOutcome::Kind::queued))
        return WatchFileOutcome::skippedAlreadyProcessed();
    return outcome;
}

WatchFileOutcome WatchFileDisposal::finishGone(const WatchFileSource& source,
                                               const WatchFileFacts::Gathered& gathered,
                                               const WatchFolderLedger& ledger) const {
    try {
        ledger.markDone(source.file);
    } catch (...) {
        return WatchFileOutcome::error("Could not finish the record of " + source.path + ": " +
                                       errorTextForm(std::current_exception()));
    }
    if (!gathered.noteName || !gathered.destination)
        return WatchFileOutcome::skippedAlreadyProcessed();
    if (gathered.note.path)
        return WatchFileOutcome::processed(*gathered.note.path);
    if (gathered.note.where == NoteLocator::Where::queued)
        return WatchFileOutcome::queued(*gathered.noteName);
    return WatchFileOutcome::skippedAlreadyProcessed();
}

WatchFileOutcome WatchFileDisposal::leave(const WatchFileSource& source,
                                          const std::string& noteName,
                                          const NoteLocator::Found& note,
                                          const std::optional<std::filesystem::path>& destination,
                                          const WatchFolderLedger& ledger) const {
    if (!destination)
        return WatchFileOutcome::waitingForVault(noVaultMessage(source.name));
    const bool queued = !note.path && note.where == NoteLocator::Where::queued;
    // The note was written for these very bytes: where the user took it since is the user's, and
    // when it is nowhere to be found (deleted, or changed and moved), the memo leaves without a
    // second note all the same. That import was reported when its note was written.
    const bool lost = !note.path && !queued;
    const auto finished = [&]() -> WatchFileOutcome {
        if (lost)
            return WatchFileOutcome::skippedAlreadyProcessed();
        return note.path ? WatchFileOutcome::processed(*note.path)
                         : WatchFileOutcome::queued(noteName);
    };
    if (lost)
        log_("The note " + UnicodeText::repaired(noteName) + " of " + source.path +
             " is not in the vault any more, as it was written; the memo already has its note and "
             "is not imported again.");
    std::optional<WatchFileReadLease> moveLease;
    if (somethingAt(source.file)) {
        if (const auto state = source.settle(moveLease); state != WatchFileSource::State::asRead) {
            // Another file took the name since this one was checked, or it is still being
            // written: the record stays as it is, and a new pass decides.
            if (state == WatchFileSource::State::changed) {
                trashReplacedBytes(source);
                finishIfLeft(source, ledger);
            }
            return finished();
        }
        try {
            FailedAudioFolder::moveToTrash(source.file);
        } catch (...) {
            return WatchFileOutcome::cleanupPending(note.path.value_or(*destination / noteName),
                                                    {source.file});
        }
        // Back in the folder for a writer that came during the move: "noteWritten" stays, and
        // a pass after the writer is done imports what it wrote.
        if (moveLease && source.bringBackForWaitingWriter(*moveLease))
            return finished();
        moveLease.reset();
    }
    // Where its bytes went, so that every copy sharing the folder finds them there.
    const auto audio = source.readAudio();
    std::optional<std::filesystem::path> trashedIn;
    if (audio && operations_.trashFolder && !somethingAt(source.file))
        trashedIn = TrashedAudio::holding(operations_.trashFolder(source.file.parent_path()),
                                          audio->size, audio->sha256);
    try {
        ledger.markDone(source.file, audio, trashedIn);
    } catch (...) {
    }
    return finished();
}

WatchFileOutcome WatchFileDisposal::setAsideRest(const WatchFileSource& source,
                                                 const WatchFileFacts::Gathered& gathered) const {
    if (source.settle() != WatchFileSource::State::asRead)
        return WatchFileOutcome::error(beingWrittenMessage(source.name));
    const auto memo = UnicodeText::repaired(gathered.record->sourceName.value_or(source.name));
    const auto note =
        gathered.note.path
            ? " (its note is " + UnicodeText::repaired(gathered.note.path->native()) + ")"
            : std::string();
    const auto reason = source.name +
                        " begins in the middle of its recording: it is the rest of the memo " +
                        memo + note +
                        ", added by its writer after that memo was imported, and cannot be heard "
                        "by itself";
    std::filesystem::path preserved;
    try {
        preserved = FailedAudioFolder::preserveFailed(source.file, source.file.parent_path(),
                                                      SorvelError::captureFailed(reason));
    } catch (...) {
        return WatchFileOutcome::error(reason + "; it could not be set aside under failed/: " +
                                       errorTextForm(std::current_exception()));
    }
    // The record stays that memo's: what is known of its bytes and its note is kept.
    log_(reason + "; it is set aside under failed/.");
    return WatchFileOutcome::failedPreserved(preserved, reason);
}

void WatchFileDisposal::takeOutOfFailed(const std::filesystem::path& part) const {
    try {
        FailedAudioFolder::moveToTrash(part);
    } catch (...) {
        log_("The first part " + UnicodeText::repaired(part.native()) +
             " of a memo now heard whole could not be moved to the Trash: " +
             errorTextForm(std::current_exception()) + "; it stays under failed/.");
        return;
    }
    // Its reason to be there is gone with it.
    std::error_code ignored;
    std::filesystem::remove(part.native() + ".error.txt", ignored);
}

WatchFileOutcome
WatchFileDisposal::preserveAndFailPermanently(const WatchFileSource& source,
                                              const std::string& reason,
                                              const WatchFolderLedger& ledger) const {
    if (const auto state = source.settle(); state != WatchFileSource::State::asRead) {
        // What failed was other bytes than those now there, or bytes still being written: the
        // file gets a pass of its own, which decides from the record as it stands.
        return WatchFileOutcome::error(state == WatchFileSource::State::changed
                                           ? replacedMessage(source.name)
                                           : beingWrittenMessage(source.name));
    }
    std::filesystem::path destination;
    try {
        destination = FailedAudioFolder::preserveFailed(source.file, source.file.parent_path(),
                                                        SorvelError::captureFailed(reason));
    } catch (...) {
        return WatchFileOutcome::error(
            "Permanent file failure (" + reason +
            "), but the audio could NOT be fully preserved under failed/: " +
            errorTextForm(std::current_exception()) +
            ". The entry stays retryable; fix the cause and it will be retried on a later scan.");
    }
    try {
        // With the bytes that failed, so the rest of a memo cut short finds them under failed/.
        ledger.markFailed(source.file, reason, source.readAudio());
    } catch (...) {
    }
    // The reason travels with the outcome, as the sidecar beside the audio says it; a missing
    // transcript is told in the panel's own words.
    return WatchFileOutcome::failedPreserved(destination,
                                             reason == noTranscriptReason ? std::string() : reason);
}

} // namespace sorvel
