// What becomes of a watch-folder file, for every situation a memo meets: the facts a processor
// gathers, and the one action they call for.

#include "SorvelCore/WatchFolder/WatchFileDecision.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace sorvel;
using Action = WatchFileDecision::Action;
using Bytes = WatchFileDecision::Bytes;
using Facts = WatchFileDecision::Facts;
using FileNow = WatchFileDecision::FileNow;
using Reason = WatchFileDecision::Reason;
using Note = WatchFileDecision::Note;
using SameAudio = WatchFileDecision::SameAudio;
using State = WatchLedgerState;
using Verdict = WatchFileDecision::Verdict;
using Whole = WatchFileDecision::Whole;

namespace sorvel {
inline void PrintTo(const WatchFileDecision::Verdict& verdict, std::ostream* out) {
    *out << "action " << static_cast<int>(verdict.action) << ", reason "
         << static_cast<int>(verdict.reason);
}
} // namespace sorvel

namespace {

struct Row {
    const char* situation;
    Facts facts;
    Verdict expected;
};

// The record of a memo whose first part has its note, and which has grown since.
Facts grownWithNote(Note note) {
    return {.state = State::noteWritten,
            .identityMatches = false,
            .bytes = Bytes::grown,
            .note = note,
            .queueTakesBack = true};
}

// A replacement whose whole note was written, with the whole note and the first note as given.
Facts wholeWritten(Whole whole, Note note) {
    return {.state = State::noteWritten,
            .bytes = Bytes::asRecorded,
            .note = note,
            .replacing = true,
            .whole = whole,
            .queueTakesBack = true};
}

} // namespace

TEST(WatchFileDecision, EachSituationCallsForOneAction) {
    const std::vector<Row> rows = {
        // A new memo and finished ones.
        {"no record", {}, {Action::import}},
        {"done, still the same file", {.state = State::done}, {Action::skip}},
        // The very file that left, put back under its name (moved back, restored from the
        // Trash): known by its bytes, as under any other name.
        {"done, its file left and was put back, its note deleted",
         {.state = State::done, .left = true, .sameAudio = SameAudio::noteGone},
         {Action::import}},
        {"done, its file left and was put back, its note there",
         {.state = State::done, .left = true, .sameAudio = SameAudio::noteThere},
         {Action::leaveWithSameAudio}},
        {"done, its file left and was put back while the vault is away",
         {.state = State::done, .left = true, .sameAudio = SameAudio::unknown},
         {Action::wait, Reason::vaultAway}},
        // Delivered whole under its name after the copy cut short that was heard left (a sync
        // tool downloading it again): the short note is replaced, as a grown memo's is.
        {"done, its short copy left, delivered whole, its note there",
         {.state = State::done, .left = true, .bytes = Bytes::grown, .note = Note::moved},
         {Action::replaceEarlier}},
        {"done, its short copy left, delivered whole, its note deleted",
         {.state = State::done, .left = true, .bytes = Bytes::grown, .note = Note::gone},
         {Action::takeEarlierName}},
        {"done, its short copy left, delivered whole, its note written into",
         {.state = State::done, .left = true, .bytes = Bytes::grown, .note = Note::edited},
         {Action::keepBoth, Reason::edited}},
        {"done, its short copy left, delivered whole while the vault is away",
         {.state = State::done, .left = true, .bytes = Bytes::grown, .note = Note::unknown},
         {Action::wait, Reason::vaultAway}},
        {"failed, still the same file", {.state = State::failed}, {Action::skip}},
        {"done, another file under the name",
         {.state = State::done, .identityMatches = false, .bytes = Bytes::other},
         {Action::import}},
        {"discovered, import stopped before planning",
         {.state = State::discovered},
         {Action::import}},

        // An import stopped at its plan.
        {"planned, note never written",
         {.state = State::planned, .note = Note::gone},
         {Action::resume}},
        {"planned, note written before the stop",
         {.state = State::planned, .note = Note::asWritten},
         {Action::leaveWithNote}},
        {"planned, note queued before the stop",
         {.state = State::planned, .note = Note::queued},
         {Action::leaveWithNote}},
        {"planned, vault away",
         {.state = State::planned, .note = Note::unknown},
         {Action::wait, Reason::vaultAway}},
        {"planned, another file took the name",
         {.state = State::planned,
          .identityMatches = false,
          .bytes = Bytes::other,
          .note = Note::asWritten},
         {Action::import}},
        // Stopped between the first part's note and its record while the writer went on.
        {"planned, note written, the file grew since",
         {.state = State::planned,
          .identityMatches = false,
          .bytes = Bytes::grown,
          .note = Note::asWritten},
         {Action::recordEarlierNote}},
        {"planned, note written and renamed by the user, the file grew since",
         {.state = State::planned,
          .identityMatches = false,
          .bytes = Bytes::grown,
          .note = Note::moved},
         {Action::recordEarlierNote}},
        {"planned, note queued, the file grew since",
         {.state = State::planned,
          .identityMatches = false,
          .bytes = Bytes::grown,
          .note = Note::queued},
         {Action::recordEarlierNote}},
        {"planned, note never written, the file grew since",
         {.state = State::planned,
          .identityMatches = false,
          .bytes = Bytes::grown,
          .note = Note::gone},
         {Action::resume}},
        {"planned, the file grew since, vault away",
         {.state = State::planned,
          .identityMatches = false,
          .bytes = Bytes::grown,
          .note = Note::unknown},
         {Action::wait, Reason::vaultAway}},

        // An import stopped at its note.
        {"note written, the same bytes",
         {.state = State::noteWritten, .bytes = Bytes::asRecorded, .note = Note::asWritten},
         {Action::leaveWithNote}},
        {"note written, the same bytes, note deleted by the user",
         {.state = State::noteWritten, .bytes = Bytes::asRecorded, .note = Note::gone},
         {Action::leaveWithNote}},
        {"note written, the same bytes under a new identity (read after the identity)",
         {.state = State::noteWritten,
          .identityMatches = false,
          .bytes = Bytes::asRecorded,
          .note = Note::asWritten},
         {Action::leaveWithNote}},
        {"note written, vault away",
         {.state = State::noteWritten, .bytes = Bytes::asRecorded, .note = Note::unknown},
         {Action::wait, Reason::vaultAway}},
        {"note written, another recording under the name",
         {.state = State::noteWritten,
          .identityMatches = false,
          .bytes = Bytes::other,
          .note = Note::asWritten},
         {Action::import}},
        {"note written by an older copy without digests, note there",
         {.state = State::noteWritten, .note = Note::asWritten},
         {Action::leaveWithNote}},
        {"note written by an older copy without digests, note gone",
         {.state = State::noteWritten, .note = Note::gone},
         {Action::resume}},
        // Nothing is known of its note, and nothing can be: it is heard again, not kept waiting.
        {"note written by an older copy without digests, under a name of no use",
         {.state = State::noteWritten},
         {Action::import}},

        // A memo that grew after its first note.
        // Also what a copy meets once it took over another copy's record of the first part.
        {"grown, first note untouched", grownWithNote(Note::asWritten), {Action::replaceEarlier}},
        {"grown, first note edited",
         grownWithNote(Note::edited),
         {Action::keepBoth, Reason::edited}},
        {"grown, first note queued", grownWithNote(Note::queued), {Action::replaceEarlier}},
        {"grown, first note queued by a copy that cannot take it back",
         [] {
             auto facts = grownWithNote(Note::queued);
             facts.queueTakesBack = false;
             return facts;
         }(),
         {Action::keepBoth, Reason::queuedForGood}},
        {"grown, first note deleted while the vault is there",
         grownWithNote(Note::gone),
         {Action::takeEarlierName}},

        // The first note renamed or moved by its user, still as written: found by its digest.
        {"first note moved by the user", grownWithNote(Note::moved), {Action::replaceEarlier}},
        // The vault away: nothing can be said about the first note, so nothing is made beside it.
        {"grown while the vault is away",
         grownWithNote(Note::unknown),
         {Action::wait, Reason::vaultAway}},
        // A memo that left during its import is finished; the same bytes come back later.
        {"left the folder during its import",
         {.file = FileNow::gone, .state = State::noteWritten, .note = Note::gone},
         {Action::finishGone}},
        {"left the folder before its note",
         {.file = FileNow::gone, .state = State::planned, .note = Note::gone},
         {Action::finishGone}},
        {"dropped again after its note was deleted",
         {.sameAudio = SameAudio::noteGone},
         {Action::import}},
        {"dropped again, or renamed, while its note is in the vault",
         {.sameAudio = SameAudio::noteThere},
         {Action::leaveWithSameAudio}},
        // A bare folder where the vault's drive is not mounted says nothing of that note.
        {"dropped again while the vault is away",
         {.sameAudio = SameAudio::unknown},
         {Action::wait, Reason::vaultAway}},
        {"the same bytes under a finished record of its own name",
         {.state = State::done,
          .identityMatches = false,
          .bytes = Bytes::asRecorded,
          .sameAudio = SameAudio::noteThere},
         {Action::leaveWithSameAudio}},
        // Another recording under the name the moment the first one's note is written.
        {"another recording took the name after the note",
         {.state = State::noteWritten,
          .identityMatches = false,
          .bytes = Bytes::other,
          .note = Note::asWritten},
         {Action::import}},
        // Zero bytes: a download that has not begun.
        {"empty file, new", {.file = FileNow::empty}, {Action::wait, Reason::noBytesYet}},
        // Without a vault no note could be written, whatever else is known.
        {"no vault chosen, grown while the vault is away",
         [] {
             auto facts = grownWithNote(Note::unknown);
             facts.notesFolder = false;
             return facts;
         }(),
         {Action::wait, Reason::noVault}},
        {"no vault chosen, empty file",
         {.notesFolder = false, .file = FileNow::empty},
         {Action::wait, Reason::noVault}},
        {"empty file with a record",
         {.file = FileNow::empty, .state = State::discovered},
         {Action::wait, Reason::noBytesYet}},
        // A writer that reopened the name after its memo left: the rest of that memo.
        {"begins mid-stream after its memo left, whose bytes are kept",
         {.file = FileNow::midStream,
          .state = State::done,
          .identityMatches = false,
          .firstPartKept = true},
         {Action::joinRest}},
        {"begins mid-stream after its memo left, whose bytes are kept and whose note was deleted",
         {.file = FileNow::midStream,
          .state = State::done,
          .identityMatches = false,
          .note = Note::gone,
          .firstPartKept = true},
         {Action::joinRestUnderEarlierName}},
        {"begins mid-stream after its memo left, whose bytes are not kept",
         {.file = FileNow::midStream, .state = State::done, .identityMatches = false},
         {Action::setAsideRest}},
        {"begins mid-stream with no memo before it",
         {.file = FileNow::midStream},
         {Action::import}},
        {"begins mid-stream after a file of that name failed",
         {.file = FileNow::midStream, .state = State::failed, .identityMatches = false},
         {Action::import}},
        {"begins mid-stream after its memo was cut short and failed, whose bytes are kept",
         {.file = FileNow::midStream,
          .state = State::failed,
          .identityMatches = false,
          .firstPartKept = true},
         {Action::joinRestToFailedPart}},
        {"begins mid-stream, still the finished file",
         {.file = FileNow::midStream, .state = State::done},
         {Action::skip}},
        // A crash while the whole note takes the first one's place.
        {"killed before the whole note was written",
         {.state = State::planned,
          .identityMatches = false,
          .bytes = Bytes::grown,
          .note = Note::gone,
          .replacing = true},
         {Action::resumeReplacement}},
        {"killed before the whole note was written, the first note still there",
         {.state = State::planned,
          .identityMatches = false,
          .bytes = Bytes::grown,
          .note = Note::asWritten,
          .replacing = true},
         {Action::resumeReplacement}},
        // The whole note written, by this pass or before a stop: how the replacement ends.
        {"whole note under its own name, first note as written",
         wholeWritten(Whole::ownName, Note::asWritten),
         {Action::swapWholeIn}},
        {"whole note under its own name, first note moved by the user",
         wholeWritten(Whole::ownName, Note::moved),
         {Action::swapWholeIn}},
        {"whole note under its own name, first note edited",
         wholeWritten(Whole::ownName, Note::edited),
         {Action::keepWholeNote, Reason::edited}},
        {"whole note under its own name, first note deleted",
         wholeWritten(Whole::ownName, Note::gone),
         {Action::keepWholeNote, Reason::earlierGone}},
        {"whole note under its own name, vault away",
         wholeWritten(Whole::ownName, Note::unknown),
         {Action::wait, Reason::vaultAway}},
        {"killed after the whole note was written, before its record",
         {.state = State::planned,
          .identityMatches = false,
          .bytes = Bytes::grown,
          .note = Note::asWritten,
          .replacing = true,
          .whole = Whole::ownName},
         {Action::swapWholeIn}},
        // An exchange leaves the first note under the whole note's name, found by its digest.
        {"killed after the swap, before the record",
         wholeWritten(Whole::inPlace, Note::moved),
         {Action::finishSwap}},
        {"whole note in place, nothing left of the first",
         wholeWritten(Whole::inPlace, Note::gone),
         {Action::finishSwap}},
        {"whole note queued, first note in the vault",
         wholeWritten(Whole::queued, Note::asWritten),
         {Action::leaveSwapToQueue}},
        {"whole note queued, vault away",
         wholeWritten(Whole::queued, Note::unknown),
         {Action::leaveSwapToQueue}},
        {"first note still queued as queued",
         wholeWritten(Whole::ownName, Note::queued),
         {Action::takeBackEarlier}},
        {"both notes queued", wholeWritten(Whole::queued, Note::queued), {Action::takeBackEarlier}},
        {"first note still queued, the queue does not give it back",
         [] {
             auto facts = wholeWritten(Whole::ownName, Note::queued);
             facts.queueTakesBack = false;
             return facts;
         }(),
         {Action::keepWholeNote, Reason::queuedForGood}},
        {"killed, then another recording took the name",
         {.state = State::planned,
          .identityMatches = false,
          .bytes = Bytes::other,
          .replacing = true},
         {Action::import}},
        {"killed, and the vault is away",
         {.state = State::planned,
          .bytes = Bytes::asRecorded,
          .note = Note::unknown,
          .replacing = true},
         {Action::wait, Reason::vaultAway}},

        // Gone before its turn.
        {"gone without a record", {.file = FileNow::gone}, {Action::skip}},
        {"gone after finishing", {.file = FileNow::gone, .state = State::done}, {Action::skip}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        const auto verdict = WatchFileDecision::decide(row.facts);
        EXPECT_EQ(verdict, row.expected);
    }
}
