#include "SorvelCore/WatchFolder/WatchFileDecision.hpp"

namespace sorvel {

namespace {

using Action = WatchFileDecision::Action;
using Bytes = WatchFileDecision::Bytes;
using Facts = WatchFileDecision::Facts;
using FileNow = WatchFileDecision::FileNow;
using Note = WatchFileDecision::Note;
using Reason = WatchFileDecision::Reason;
using SameAudio = WatchFileDecision::SameAudio;
using Whole = WatchFileDecision::Whole;
using State = WatchLedgerState;
using Verdict = WatchFileDecision::Verdict;

bool finished(const std::optional<State>& state) {
    return state == State::done || state == State::failed;
}

// A memo heard from the start: the very bytes of another memo leave with that memo's note while
// it exists; once its note is gone they are a memo to import again.
Verdict fresh(const Facts& facts) {
    if (facts.sameAudio == SameAudio::noteThere)
        return {.action = Action::leaveWithSameAudio};
    // Imported now, its note would be a second one of those bytes once the vault is back.
    if (facts.sameAudio == SameAudio::unknown)
        return {.action = Action::wait};
    return {.action = Action::import};
}

// The record says the file grew since its note was written.
Verdict grown(const Facts& facts) {
    switch (facts.note) {
    case Note::asWritten:
    case Note::moved:
        return {.action = Action::replaceEarlier};
    case Note::gone:
        return {.action = Action::takeEarlierName};
    case Note::queued:
        if (facts.queueTakesBack)
            return {.action = Action::replaceEarlier};
        return {.action = Action::keepBoth, .reason = Reason::queuedForGood};
    case Note::edited:
        return {.action = Action::keepBoth, .reason = Reason::edited};
    case Note::unknown:
        // Whether the earlier note is still there is not known while the vault is away: a
        // whole note made now could neither replace it nor be told apart from it.
        return {.action = Action::wait};
    case Note::none:
        break;
    }
    return fresh(facts);
}

// The whole file's note is written while it takes an earlier note's place: how that ends.
Verdict wholeWritten(const Facts& facts) {
    // Whatever the earlier note's name shows now, the swap is over once the whole note is there.
    if (facts.whole == Whole::inPlace)
        return {.action = Action::finishSwap};
    if (facts.note == Note::queued) {
        if (facts.queueTakesBack)
            return {.action = Action::takeBackEarlier};
        return {.action = Action::keepWholeNote, .reason = Reason::queuedForGood};
    }
    // The flush swaps it in wherever the earlier note then lies.
    if (facts.whole == Whole::queued)
        return {.action = Action::leaveSwapToQueue};
    switch (facts.note) {
    case Note::asWritten:
    case Note::moved:
        return {.action = Action::swapWholeIn};
    case Note::edited:
        return {.action = Action::keepWholeNote, .reason = Reason::edited};
    case Note::gone:
    case Note::none:
        return {.action = Action::keepWholeNote, .reason = Reason::earlierGone};
    case Note::unknown:
    case Note::queued:
        break;
    }
    return {.action = Action::wait};
}

// The rest of a memo that left under this name with its note, not a corrupt file: handed over
// once it rested the longest with no writer, it is joined to that memo while its bytes are to be
// had, else set aside as that memo's rest.
Verdict restOfMemo(const Facts& facts) {
    if (!facts.firstPartKept)
        return {.action = Action::setAsideRest};
    if (facts.note == Note::gone)
        return {.action = Action::joinRestUnderEarlierName};
    return {.action = Action::joinRest};
}

// The record names an earlier note the whole file's note is taking the place of.
Verdict replacing(const Facts& facts) {
    if (facts.whole != Whole::unwritten)
        return wholeWritten(facts);
    if (facts.bytes == Bytes::asRecorded || facts.bytes == Bytes::grown ||
        (facts.bytes == Bytes::unknown && facts.identityMatches))
        return facts.note == Note::unknown ? Verdict{.action = Action::wait}
                                           : Verdict{.action = Action::resumeReplacement};
    return fresh(facts);
}

// A name was planned, and a note may or may not have been written under it.
Verdict planned(const Facts& facts) {
    // Its writer went on after the bytes the note was planned for were read. A note written for
    // them is the earlier part's, which the whole file's note replaces; none written, the whole
    // file's is written under that name.
    if (facts.bytes == Bytes::grown) {
        switch (facts.note) {
        case Note::asWritten:
        case Note::moved:
        case Note::edited:
        case Note::queued:
            return {.action = Action::recordEarlierNote};
        case Note::gone:
            return {.action = Action::resume};
        case Note::unknown:
            return {.action = Action::wait};
        case Note::none:
            break;
        }
    }
    if (!facts.identityMatches && facts.bytes != Bytes::asRecorded)
        return fresh(facts);
    switch (facts.note) {
    case Note::none:
        return fresh(facts);
    case Note::unknown:
        return {.action = Action::wait};
    case Note::gone:
        return {.action = Action::resume}; // never written: it is written under that name
    case Note::asWritten:
    case Note::moved:
    case Note::edited:
    case Note::queued:
        return {.action = Action::leaveWithNote};
    }
    return {.action = Action::wait};
}

// The note was written; the source may not have left yet.
Verdict noteWritten(const Facts& facts) {
    if (facts.note == Note::none)
        return fresh(facts);
    if (facts.bytes == Bytes::asRecorded) {
        // Written for these very bytes: where the user took the note since is the user's.
        if (facts.note == Note::unknown)
            return {.action = Action::wait};
        return {.action = Action::leaveWithNote};
    }
    if (facts.bytes == Bytes::grown)
        return grown(facts);
    if (facts.bytes == Bytes::other || !facts.identityMatches)
        return fresh(facts);
    // A record older than the digests: only its note tells.
    switch (facts.note) {
    case Note::asWritten:
    case Note::moved:
    case Note::edited:
    case Note::queued:
        return {.action = Action::leaveWithNote};
    case Note::gone:
        return {.action = Action::resume};
    case Note::unknown:
        return {.action = Action::wait};
    case Note::none:
        // A name of no use leads to no note: nothing to wait for.
        return fresh(facts);
    }
    return {.action = Action::wait};
}

template <Action action> Verdict always(const Facts&) {
    return {.action = action};
}

// One line of the decision: when `holds`, `then` decides.
struct Rule {
    bool (*holds)(const Facts&);
    Verdict (*then)(const Facts&);
};

// The lines in the order they are weighed; the first that holds decides. The last always holds.
constexpr Rule rules[] = {
    // A memo that left without finishing is finished: nothing is left here to import, and its
    // bytes do not stay claimed by a record nobody will complete.
    {[](const Facts& f) { return f.file == FileNow::gone; },
     [](const Facts& f) {
         return !f.state || finished(f.state) ? Verdict{.action = Action::skip}
                                              : Verdict{.action = Action::finishGone};
     }},
    // Finished with this very file. One that left and came back is known by its bytes, as under
    // any other name.
    {[](const Facts& f) { return finished(f.state) && f.identityMatches && !f.left; },
     always<Action::skip>},
    // A download still to come, not a failed memo.
    {[](const Facts& f) { return f.file == FileNow::empty; }, always<Action::wait>},
    {[](const Facts& f) { return f.file == FileNow::midStream && f.state == State::done; },
     restOfMemo},
    // The first part, cut short, could not be heard by itself and lies under failed/. Without a
    // memo before it (none, or one whose bytes are gone), a rest is heard and fails.
    {[](const Facts& f) {
         return f.file == FileNow::midStream && f.state == State::failed && f.firstPartKept;
     },
     always<Action::joinRestToFailedPart>},
    {[](const Facts& f) { return f.replacing; }, replacing},
    // Delivered whole after the copy cut short that was heard left: its note is replaced as a
    // grown file's is.
    {[](const Facts& f) { return f.state == State::done && f.bytes == Bytes::grown; }, grown},
    {[](const Facts& f) { return f.state == State::planned; }, planned},
    {[](const Facts& f) { return f.state == State::noteWritten; }, noteWritten},
    // No record, a new one, or one finished with another file under the name.
    {[](const Facts&) { return true; }, fresh},
};

// The action, and why both notes stay when they do.
Verdict actionFor(const Facts& facts) {
    for (const auto& rule : rules)
        if (rule.holds(facts))
            return rule.then(facts);
    return {.action = Action::wait};
}

} // namespace

WatchFileDecision::Verdict WatchFileDecision::decide(const Facts& facts) {
    auto verdict = actionFor(facts);
    if (verdict.action != Action::wait)
        return verdict;
    // Said in this order: without a vault nothing else matters, and an empty file waits for its
    // bytes before anything about its notes could be told.
    if (!facts.notesFolder)
        verdict.reason = Reason::noVault;
    else if (facts.file == FileNow::empty)
        verdict.reason = Reason::noBytesYet;
    else
        verdict.reason = Reason::vaultAway;
    return verdict;
}

} // namespace sorvel
