#pragma once

#include "SorvelCore/Support/Logger.hpp"
#include "SorvelCore/Support/SerialExecutor.hpp"
#include "SorvelCore/WatchFolder/FileStability.hpp"
#include "SorvelCore/WatchFolder/RestOfMemo.hpp"
#include "SorvelCore/WatchFolder/TrashedAudio.hpp"
#include "SorvelCore/WatchFolder/WatchFileOutcome.hpp"
#include "SorvelCore/WatchFolder/WatchFileProcessing.hpp"
#include "SorvelCore/WatchFolder/WatchFileReadLease.hpp"
#include "SorvelCore/WatchFolder/WatchFolderFailure.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"
#include "SorvelCore/WatchFolder/WatchFolderMonitoring.hpp"
#include "SorvelCore/WatchFolder/WatchFolderProgress.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace sorvel {

// Turns audio files dropped into the watch folder into voice notes, one at a time, oldest
// first. It keeps a live monitor on the folder and answers every change (and every call of
// scan() or resume()) with scan passes: pick the eligible files that stopped changing, order
// them by modification time, and hand them to the processor, which does the rest. A file that
// some process still holds open for writing (a copy that pauses keeps its size and time) is not
// handed over but looked at again one interval later; the kernel's read lease tells, and where
// it refuses one (another user's file) the monitor's own record of writes and closes does. The
// coordinator itself never transcribes, writes notes or moves files.
//
// Writers that close between parts. A download that resumes, a shell's ">>" or a recorder that
// reopens its file leave it closed and unchanged during a pause, so a file written in place is
// imported only once it has rested: unchanged and with no writer for restIntervals stability
// intervals, a rest that doubles (up to longestRestIntervals) each time the file changes again
// after it was seen unchanged; the doubled rest is kept with the file's record, so a restart
// waits as long. A file whose container says it is unfinished (ContainerCompleteness), and the
// rest of a memo that left under its name, rest the longest. It then leaves for the Trash with its
// note, at once, so nothing done to the note or the folder afterwards brings it back. A file that
// was renamed into the folder whole, with no writer holding it, and one that lay there before this
// process looked, go after the two snapshots alone. The rest is timed by the injected clock, from
// the file's modification time for a file first found unchanged. A file found grown after its note
// was written but before it left (a stop in between) is imported again, and the processor puts the
// note of the whole file in place of the earlier one; a writer that pauses longer than the
// rest finds its part gone and starts a new file.
//
// Threads. The coordinator is thread-safe; one mutex guards its state, and no callback is
// called under it. scan() and resume() run the scan loop on the calling thread and block until
// it ends; a call made while a loop runs (on any thread) only asks that loop for one more pass
// and returns at once. The monitor's change handler queues scan() on the coordinator's own
// serial executor. onProgressChange, beforeProcessing, onFailure and onNoteProcessed are called
// on the loop's thread, in that loop's order; the caller's folder, isPaused and attributes
// closures must be safe to call from any thread. Waits (one stability interval per pass for all
// candidate files together, and one between passes while a file is still changing) go through the
// injected sleep, which the coordinator's stop token ends early; requestStop() and destruction
// ask for that stop, and destruction also stops the monitor and waits for queued scans. A file
// already handed to the processor gets the same token: it finishes early, as the processor
// decides.
//
// Across processes. Another copy of the application may watch the same folder, with the same
// ledger or (another user, another HOME) with its own. Each pass holds an advisory lock (flock)
// on the watch folder itself, and each file is handed to the processor only while this process
// holds the file's own lock (WatchFileLock). A pass that finds the folder locked ends the loop
// and leaves the files to the holder; a file locked elsewhere is skipped. Both are logged once
// while the holder keeps them, and a pass is tried again every stability interval (at least
// busyRetryMinimumSeconds) from the coordinator's own executor until the lock comes free, so
// the files of a holder that dies are taken over without waiting for a change. Before a file
// goes to the processor, the record another copy kept with the folder is adopted when it is
// further along (WatchFolderLedger::adoptFolderRecord), so that copy's import is resumed, not
// repeated.
//
// The first pass over a folder also finishes the records of imports whose file left before
// their last checkpoint: a "noteWritten" record whose file is gone is finished by the
// processor, and when its note exists that outcome is reported like any other.
//
// Never throws from its own logic: per-file failures become lastFailure and onFailure. An
// exception thrown by one of the owner's callbacks passes to the caller of scan().
class WatchFolderCoordinator {
public:
    using FolderSource = std::function<std::optional<std::filesystem::path>()>;
    using PauseSource = std::function<bool()>;
    // Returns after the duration, or earlier once the token asks to stop.
    using Sleep = std::function<void(std::chrono::nanoseconds duration, std::stop_token stop)>;
    using ProgressHandler = std::function<void(const WatchFolderProgress&)>;
    // Blocks until the exclusive resources the next file needs (the speech model) are free.
    using BeforeProcessing = std::function<void()>;
    using FailureHandler = std::function<void(const WatchFolderFailure&)>;
    using NoteHandler = std::function<void(const WatchFileOutcome&)>;

    // Monotonic time since an arbitrary start.
    using Clock = std::function<std::chrono::nanoseconds()>;
    using ReadLeaseProbe =
        std::function<WatchFileReadLease::Attempt(const std::filesystem::path& file)>;

    // A folder or file held elsewhere is never polled more often than this.
    static constexpr double busyRetryMinimumSeconds = 0.5;
    // In stability intervals: the rest a file written in place takes before its import, and the
    // longest it grows to for a writer that keeps pausing.
    static constexpr std::uint64_t restIntervals = 8;
    static constexpr std::uint64_t longestRestIntervals = 32;

    static constexpr const char* monitoringFailedReason =
        "Live watch-folder monitoring could not start; files will be picked up at the next "
        "launch, settings change, or vault reconnect.";

    struct Configuration {
        std::shared_ptr<WatchFileProcessing> processor;
        std::shared_ptr<const WatchFolderLedger> ledger;
        std::shared_ptr<WatchFolderMonitoring> monitor;
        // The folder to watch, asked again at every step that needs it; none when the watch
        // folder is off or has no path.
        FolderSource folder;
        // True while files must not be processed.
        PauseSource isPaused;
        FileStability::AttributeSource attributes = FileStability::liveAttributes;
        // Seconds between the two snapshots of a file; negative or not a number counts as 0.
        double stabilityIntervalSeconds = 0;
        Sleep sleep = defaultSleep();
        Clock clock = steadyClock();
        // Asks whether a writer holds the file open.
        ReadLeaseProbe takeReadLease = WatchFileReadLease::tryTake;
        // Lines about work left to another process, as "[WatchFolderCoordinator] " + message.
        LogSink log = standardErrorLogSink();
        // Where imported audio of the folder went, for a memo's rest told by its first part.
        RestOfMemo::Trashes trashes = TrashedAudio::trashesFor;
    };

    explicit WatchFolderCoordinator(Configuration configuration);
    ~WatchFolderCoordinator();
    WatchFolderCoordinator(const WatchFolderCoordinator&) = delete;
    WatchFolderCoordinator& operator=(const WatchFolderCoordinator&) = delete;

    // Starts the live monitor on the current folder unless it runs or there is no folder. When
    // the monitor refuses, the failure (the folder, monitoringFailedReason) becomes lastFailure
    // and goes to onFailure; a later call tries again.
    void startMonitoring();
    // The same on `folder`, the current folder as the caller asked it (off a thread that must
    // not wait for a share).
    void startMonitoring(const std::filesystem::path& folder);
    // Stops the monitor when this coordinator started it.
    void stopMonitoring();

    // Runs scan passes until nothing is left to do; see the class comment for calls made
    // meanwhile. Returns at once when there is no folder.
    void scan();
    // The same as scan(); called when the pause has ended.
    void resume();
    // For good (the application quits): waits end, the file in hand is told to stop, no further
    // file starts and later scans return at once. Any thread.
    void requestStop();

    WatchFolderProgress progress() const;
    std::optional<WatchFolderFailure> lastFailure() const;
    std::uint64_t stabilityIntervalNanoseconds() const { return stabilityIntervalNanoseconds_; }

    // Called with the value just stored on every assignment of progress, equal or not.
    void setOnProgressChange(ProgressHandler handler);
    // Called before each file, after its progress value was published.
    void setBeforeProcessing(BeforeProcessing handler);
    // Called after each recorded failure, also when it repeats an earlier one.
    void setOnFailure(FailureHandler handler);
    // Called with each processed, queued or cleanupPending outcome.
    void setOnNoteProcessed(NoteHandler handler);

    // Waits on a condition variable that the token interrupts.
    static Sleep defaultSleep();
    static Clock steadyClock();

private:
    struct Discovery {
        std::vector<std::filesystem::path> files;
        bool skippedUnstable = false;
        // Eligible files not ready yet: still changing, or resting.
        std::vector<std::filesystem::path> notReady;
    };

    // What the loop remembers of a file between passes, while it is in the folder.
    struct FileHistory {
        bool known = false;
        std::optional<FileSnapshot> seen;
        // When `seen` was first seen.
        std::chrono::nanoseconds seenSince{};
        // `seen` was seen twice alike: a change after that is a writer coming back.
        bool seenUnchanged = false;
        // How long it must lie unchanged before its import, when written in place.
        std::uint64_t restNanoseconds = 0;
        // The file as it was when the whole recording it is the rest of was recorded.
        std::optional<FileSnapshot> wholeKnownFor;
        // The last outcome reported for it, and the file it was reported for.
        std::optional<WatchFileOutcome> reported;
        std::optional<FileSnapshot> reportedFor;
    };

    void runLoop();
    void finishImportsOfGoneFiles(const std::filesystem::path& folder);
    Discovery discoverEligibleFiles(const std::filesystem::path& folder);
    // Returns whether a file was left to another holder of its lock.
    bool processQueue(const Discovery& discovery);
    // Takes another copy's record of the file over when it is shown to be about this file, and
    // says so either way.
    void adoptFolderRecord(const std::filesystem::path& file);
    FileHistory& history(const std::filesystem::path& file);
    // The rest of a memo that left under the file's name (RestOfMemo), which rests the longest,
    // as a writer that paused may still add to it. The join is decided then: the memo's record
    // learns the bytes of the whole recording, its first part and this rest as they are now, so
    // that a copy of the whole its writer adds under another name meanwhile leaves with the
    // memo's note.
    bool restOfALeftMemo(const std::filesystem::path& file, FileHistory& past);
    // Records the file as seen at `time`.
    void see(const std::filesystem::path& file, const std::optional<FileSnapshot>& snapshot,
             std::chrono::nanoseconds time);
    // One more pass, one interval from now (at least busyRetryMinimumSeconds), unless one is
    // already waiting: for a folder or file held elsewhere.
    void passAgainLater();
    enum class Writers { writing, none, unknown };
    // Whether some process holds the file open for writing: the kernel's lease tells, and
    // where it gives none (another user's file) the monitor does, as far as it knows (logged
    // once); unknown where neither can.
    Writers writersOf(const std::filesystem::path& file);
    bool monitorKnowsArrivedWhole(const std::filesystem::path& file);
    // `repeat`: the outcome of a call that only finished an import already reported.
    void recordFailureIfNeeded(const WatchFileOutcome& outcome, const std::filesystem::path& file,
                               bool repeat = false);
    void recordFailure(WatchFolderFailure failure);
    void setProgress(const WatchFolderProgress& value);
    void wait(std::uint64_t nanoseconds);

    const Configuration configuration_;
    const std::uint64_t stabilityIntervalNanoseconds_;
    const std::uint64_t busyRetryNanoseconds_;
    const Logger log_;
    std::stop_source stop_;
    std::atomic<bool> loggedWithoutWriterCheck_ = false;

    mutable std::mutex mutex_; // guards everything below, up to monitoringMutex_
    WatchFolderProgress progress_;
    std::optional<WatchFolderFailure> lastFailure_;
    ProgressHandler onProgressChange_;
    BeforeProcessing beforeProcessing_;
    FailureHandler onFailure_;
    NoteHandler onNoteProcessed_;
    bool isMonitoring_ = false;
    bool isScanning_ = false;
    bool pendingRescan_ = false;
    bool retryScheduled_ = false;

    // Used by the scan loop only, which runs on one thread at a time.
    std::optional<std::filesystem::path> finishedImportsOf_;
    bool folderBusyLogged_ = false;
    std::set<std::filesystem::path> busyFilesLogged_;
    // Files whose refused folder record was logged; loop thread only.
    std::set<std::filesystem::path> refusedFolderRecordsLogged_;
    std::map<std::filesystem::path, FileHistory> histories_;
    // The run of passes of one scan() (the memos dropped from the first to the last): the files
    // handed to the processor, and every file of the run, those also in the folder now.
    std::set<std::filesystem::path> handedOver_;
    std::set<std::filesystem::path> runFiles_;

    // Serializes startMonitoring and stopMonitoring with each other (never held by a scan).
    std::mutex monitoringMutex_;
    // Last, so it is the first to go: its queued scans run while everything else still exists.
    SerialExecutor executor_{"WatchFolderCoordinator"};
};

} // namespace sorvel
