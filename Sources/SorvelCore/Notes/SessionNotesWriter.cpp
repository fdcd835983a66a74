/*
 * Edits queue timed tasks, and one worker thread carries them out by writing whatever text is
 * newest when the write starts. A task therefore holds no text, only a due time and a shared
 * cancel flag. A final flush skips the queue and writes on the caller's thread through the same
 * routine, where a running flag keeps the two from overlapping. One mutex guards all changing
 * members, and one condition variable signals new tasks, stopping and the end of a write, which is
 * why every notification wakes all waiters.
 */
#include "SorvelCore/Notes/SessionNotesWriter.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Notes/SessionNotes.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"

#include <algorithm>

namespace sorvel {

SessionNotesWriter::WriteOperation SessionNotesWriter::defaultWrite() {
    return [](const std::string& text, const std::filesystem::path& dir) {
        SessionNotes::writeSnapshot(text, dir);
    };
}

SessionNotesWriter::SessionNotesWriter(std::filesystem::path sessionDir,
                                       std::uint64_t debounceNanoseconds,
                                       StateCallback onStateChange, WriteOperation write,
                                       std::shared_ptr<const MonotonicClock> clock)
    : sessionDir_(std::move(sessionDir)),
      debounce_(static_cast<std::chrono::nanoseconds::rep>(debounceNanoseconds)),
      onStateChange_(std::move(onStateChange)), write_(std::move(write)), clock_(std::move(clock)) {
    // Started in the body, when every member the worker reads has been initialised.
    worker_ = std::thread([this] { runWorker(); });
}

SessionNotesWriter::~SessionNotesWriter() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so the worker cannot miss it between testing the flag and going to
        // sleep. It does not shorten a debounce: the join lasts until the remaining tasks have
        // come due and run.
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

NotesSaveState SessionNotesWriter::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void SessionNotesWriter::edit(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        latestText_ = text;
        // Calls off the previous debounced task. With a 500 ms debounce, edits at 0 and 300 ms
        // give one write at 800 ms. A task for blank text has its flag set too, but the worker
        // ignores it because that task is not cancellable.
        if (pendingCancelled_)
            *pendingCancelled_ = true;
        auto cancelled = std::make_shared<bool>(false);
        if (!UnicodeText::isBlank(text))
            tasks_.push_back({clock_->now() + debounce_, true, cancelled});
        else // emptying the notes is stored at once and is not called off by later edits
            tasks_.push_back({clock_->now(), false, cancelled});
        pendingCancelled_ = cancelled;
    }
    changed_.notify_all();
}

void SessionNotesWriter::finalFlush() {
    {
        std::lock_guard lock(mutex_);
        if (pendingCancelled_)
            *pendingCancelled_ = true;
        // A blank-text task may stay queued; it then writes the latest text once more after this
        // flush.
        pendingCancelled_.reset();
    }
    changed_.notify_all();
    performWrite();
}

void SessionNotesWriter::runWorker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Tasks called off while waiting are dropped as soon as they are seen.
        std::erase_if(tasks_, [](const Task& t) { return t.cancellable && *t.cancelled; });
        if (tasks_.empty()) {
            // Checked only when no task is left, so stopping does not discard a pending edit.
            if (stopping_)
                return;
            changed_.wait(lock);
            continue;
        }
        const auto next =
            std::min_element(tasks_.begin(), tasks_.end(),
                             [](const Task& a, const Task& b) { return a.due < b.due; });
        if (const auto due = next->due; clock_->now() < due) {
            // Copied: edits may grow the task list while this waits.
            clock_->waitUntil(changed_, lock, due);
            // The wait may end early through a new edit, a cancellation or a stop, so the queue is
            // examined afresh.
            continue;
        }
        // Erased while the lock is still held, since an edit may reallocate the vector and
        // invalidate the iterator. The lock is then released because performWrite takes the same
        // mutex.
        tasks_.erase(next);
        lock.unlock();
        writeLatestIfNeeded();
        lock.lock();
    }
}

void SessionNotesWriter::writeLatestIfNeeded() {
    try {
        performWrite();
    } catch (...) {
        // Already reported through the save state.
    }
}

void SessionNotesWriter::performWrite() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !writeRunning_; });
    // Only blank text before the first successful write is skipped. Once something was stored,
    // blank text must be written too, or the old notes would stay on disk.
    if (!hasWrittenOnce_ && UnicodeText::isBlank(latestText_))
        return;
    writeRunning_ = true;
    state_ = NotesSaveState::saving();
    // Copied after the wait for a running write, so it includes edits made meanwhile, and later
    // edits can go on while the disk is busy.
    const std::string text = latestText_;
    lock.unlock();
    if (onStateChange_)
        onStateChange_(NotesSaveState::saving());

    std::exception_ptr failure;
    try {
        write_(text, sessionDir_);
    } catch (...) {
        failure = std::current_exception();
    }

    lock.lock();
    state_ = failure ? NotesSaveState::failed(errorTextForm(failure)) : NotesSaveState::saved();
    if (!failure)
        hasWrittenOnce_ = true;
    const auto reported = state_;
    lock.unlock();
    // Reported before the next write may start, so callbacks stay in order.
    if (onStateChange_)
        onStateChange_(reported);
    lock.lock();
    // Cleared only after the callback returns, so a callback must not call finalFlush(): it would
    // wait for its own write to end.
    writeRunning_ = false;
    lock.unlock();
    changed_.notify_all();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace sorvel
