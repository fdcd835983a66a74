#pragma once

#include "SorvelCore/Notes/NotesSaveState.hpp"
#include "SorvelCore/Support/MonotonicClock.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorvel {

// Turns a stream of edits to one session's notes into few crash-safe snapshot writes and
// reports a save state.
//
// edit() returns at once. A non-blank text is written one debounce interval after the last
// edit; a blank text is written at once (but nothing is written before the first non-blank
// text). Writes never overlap and always store the latest text at the moment they start.
// finalFlush() blocks until the latest text is on disk, or throws the error of its own write.
// onStateChange is called from the writer's worker thread (or the finalFlush caller's thread),
// never under a lock, and sees every change in order.
// Destruction runs debounced writes that are still due, then stops the worker. The debounce
// is measured on `clock` (tests pass a manual one).
class SessionNotesWriter {
public:
    using WriteOperation =
        std::function<void(const std::string& text, const std::filesystem::path& sessionDir)>;
    using StateCallback = std::function<void(const NotesSaveState&)>;

    SessionNotesWriter(std::filesystem::path sessionDir, std::uint64_t debounceNanoseconds,
                       StateCallback onStateChange, WriteOperation write = defaultWrite(),
                       std::shared_ptr<const MonotonicClock> clock = systemMonotonicClock());
    ~SessionNotesWriter();
    SessionNotesWriter(const SessionNotesWriter&) = delete;
    SessionNotesWriter& operator=(const SessionNotesWriter&) = delete;

    void edit(const std::string& text);
    void finalFlush();

    NotesSaveState state() const;

    static WriteOperation defaultWrite();

private:
    struct Task {
        MonotonicClock::TimePoint due;
        bool cancellable;
        std::shared_ptr<bool> cancelled;
    };

    void runWorker();
    // Waits for a running write, then writes the latest text; throws the write's error.
    void performWrite();
    void writeLatestIfNeeded();

    const std::filesystem::path sessionDir_;
    const std::chrono::nanoseconds debounce_;
    const StateCallback onStateChange_;
    const WriteOperation write_;
    const std::shared_ptr<const MonotonicClock> clock_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string latestText_;
    std::vector<Task> tasks_;
    std::shared_ptr<bool> pendingCancelled_;
    bool writeRunning_ = false;
    NotesSaveState state_;
    bool hasWrittenOnce_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace sorvel
