/*
 * Runs title writes one after another as a chain of coroutines: enqueue() stamps each write with
 * the current generation and the next revision, gives it the tail of the chain to wait for, and
 * makes its completion the new tail. When a write ends, runWrite() passes the outcome to
 * finishWrite(), which uses the two stamps to decide what may still change the shown state.
 */
#include "SorvelApp/MeetingTitleChain.hpp"

#include "SorvelApp/Support/ObservableProperty.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"

#include <utility>

namespace sorvel {

MeetingTitleChain::MeetingTitleChain(PersistFunction persist, QObject* parent)
    : QObject(parent), persist_(std::move(persist)) {}

void MeetingTitleChain::open(const std::filesystem::path& sessionDir) {
    // tail_ is left alone, so the first write of the new recording still waits for the old one's
    // writes.
    ++generation_;
    sessionDir_ = sessionDir;
    writesOpen_ = true;
    lastSavedTitle_.reset();
    writeError_ = nullptr;
}

void MeetingTitleChain::close() {
    writesOpen_ = false;
}

void MeetingTitleChain::discard() {
    writesOpen_ = false;
    writeError_ = nullptr;
    setSaveState(NotesSaveState::idle());
}

Completion<void> MeetingTitleChain::enqueue(const QString& value,
                                            const std::filesystem::path& sessionDir) {
    const Write write{
        .value = value,
        .sessionDir = sessionDir,
        .generation = generation_,
        .revision = ++revision_,
    };
    auto previous = tail_;
    // Set before runWrite() is called: a QCoro task starts running at once, so a fast write could
    // otherwise reach finishWrite() first and have its result overwritten.
    setSaveState(NotesSaveState::saving());
    Completion<void> completion(
        runWrite(QPointer<MeetingTitleChain>(this), std::move(previous), persist_, write));
    tail_ = completion;
    return completion;
}

// Static, with its arguments held by value, so the coroutine never touches a destroyed chain; a
// null self just drops the report.
QCoro::Task<void> MeetingTitleChain::runWrite(QPointer<MeetingTitleChain> self,
                                              std::optional<Completion<void>> previous,
                                              PersistFunction persist, Write write) {
    // g++ 12 may destroy a temporary of a co_await expression twice: every awaited task is
    // made in a statement of its own first.
    if (previous) {
        // An earlier write never fails its completion; its outcome was already recorded.
        QCoro::Task<void> earlier = previous->wait();
        co_await std::move(earlier);
    }
    std::exception_ptr error;
    try {
        QCoro::Task<void> persisting = persist(write.sessionDir, write.value.toStdString());
        co_await std::move(persisting);
    } catch (...) {
        error = std::current_exception();
    }
    if (self)
        self->finishWrite(write, error);
}

// Say writes 4 and 5 are queued: when 4 succeeds, lastSavedTitle_ takes its title but the state
// stays saving; if 5 then fails, the failure shows and 4's title remains the last saved.
void MeetingTitleChain::finishWrite(const Write& write, const std::exception_ptr& error) {
    if (write.generation != generation_)
        return; // a write of an earlier recording
    const bool newest = write.revision == revision_;
    if (!error) {
        lastSavedTitle_ = write.value;
        if (newest) {
            writeError_ = nullptr;
            setSaveState(NotesSaveState::saved());
        }
        return;
    }
    // Only the newest write's failure is shown: a later edit has replaced the failed title.
    if (newest) {
        writeError_ = error;
        setSaveState(NotesSaveState::failed(failureMessage(error)));
    }
}

// error must not be null; rethrowing it recovers its type.
std::string MeetingTitleChain::failureMessage(const std::exception_ptr& error) {
    std::string description;
    try {
        std::rethrow_exception(error);
    } catch (const SorvelError& failure) {
        description = failure.message().empty() ? failure.textForm() : failure.message();
    } catch (...) {
        description = errorTextForm(std::current_exception());
    }
    return saveFailurePrefix + description;
}

void MeetingTitleChain::setSaveState(NotesSaveState state) {
    assignAndNotify(this, saveState_, std::move(state), &MeetingTitleChain::saveStateChanged);
}

} // namespace sorvel
