#include "SorvelCore/WatchFolder/WatchFolderCoordinator.hpp"

#include "SorvelCore/Support/FolderLock.hpp"
#include "SorvelCore/Support/UTCTime.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/WatchFolder/ContainerCompleteness.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchFileEligibility.hpp"
#include "SorvelCore/WatchFolder/WatchFileFacts.hpp"
#include "SorvelCore/WatchFolder/WatchFileIdentity.hpp"
#include "SorvelCore/WatchFolder/WatchFileLock.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <system_error>
#include <variant>

namespace sorvel {

namespace {

std::uint64_t wholeNanoseconds(double seconds) {
    if (!(seconds > 0)) // negative, zero or not a number
        return 0;
    const double nanoseconds = std::floor(seconds * 1e9);
    if (nanoseconds >= 18446744073709551615.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(nanoseconds);
}

// Files whose time cannot be read sort first, as if from the distant past.
struct SortKey {
    bool known = false;
    std::timespec mtime{};

    bool operator<(const SortKey& other) const {
        if (known != other.known)
            return !known;
        if (mtime.tv_sec != other.mtime.tv_sec)
            return mtime.tv_sec < other.mtime.tv_sec;
        return mtime.tv_nsec < other.mtime.tv_nsec;
    }
};

// Runs a job when the scope ends, however it ends.
template <typename F> class ScopeExit {
public:
    explicit ScopeExit(F job) : job_(std::move(job)) {}
    ~ScopeExit() { job_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F job_;
};

} // namespace

WatchFolderCoordinator::WatchFolderCoordinator(Configuration configuration)
    : configuration_(std::move(configuration)),
      stabilityIntervalNanoseconds_(wholeNanoseconds(configuration_.stabilityIntervalSeconds)),
      busyRetryNanoseconds_(
          std::max(stabilityIntervalNanoseconds_, wholeNanoseconds(busyRetryMinimumSeconds))),
      log_("WatchFolderCoordinator", configuration_.log) {}

WatchFolderCoordinator::~WatchFolderCoordinator() {
    // No change may reach the executor once it starts draining; queued scans then return at
    // once, and a running loop stops waiting and leaves before its next file.
    stopMonitoring();
    stop_.request_stop();
}

WatchFolderCoordinator::Clock WatchFolderCoordinator::steadyClock() {
    return [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
}

WatchFolderCoordinator::Sleep WatchFolderCoordinator::defaultSleep() {
    return [](std::chrono::nanoseconds duration, std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, duration, [] { return false; });
    };
}

void WatchFolderCoordinator::startMonitoring() {
    if (const auto folder = configuration_.folder())
        startMonitoring(*folder);
}

void WatchFolderCoordinator::startMonitoring(const std::filesystem::path& folder) {
    std::optional<WatchFolderFailure> failure;
    {
        std::lock_guard serial(monitoringMutex_);
        {
            std::lock_guard lock(mutex_);
            if (isMonitoring_)
                return;
        }
        // The monitor never calls this handler after stop() returned, and the destructor stops
        // it before the executor goes.
        const bool started =
            configuration_.monitor->start(folder, [this] { executor_.async([this] { scan(); }); });
        {
            std::lock_guard lock(mutex_);
            isMonitoring_ = started;
        }
        if (!started)
            failure = WatchFolderFailure{folder, monitoringFailedReason};
    }
    if (failure)
        recordFailure(std::move(*failure));
}

void WatchFolderCoordinator::stopMonitoring() {
    std::lock_guard serial(monitoringMutex_);
    {
        std::lock_guard lock(mutex_);
        if (!isMonitoring_)
            return;
        isMonitoring_ = false;
    }
    configuration_.monitor->stop();
}

void WatchFolderCoordinator::scan() {
    if (stop_.stop_requested() || !configuration_.folder())
        return;
    {
        std::lock_guard lock(mutex_);
        if (isScanning_) {
            pendingRescan_ = true;
            return;
        }
        isScanning_ = true;
    }
    const ScopeExit done([this] {
        std::lock_guard lock(mutex_);
        isScanning_ = false;
    });
    // A new run: the files it counts are those found from now until it ends.
    handedOver_.clear();
    runFiles_.clear();
    for (;;) {
        runLoop();
        // Checked and cleared under one lock: a request made after the loop's last look at it
        // (a retry, a change) is not lost.
        std::lock_guard lock(mutex_);
        if (!pendingRescan_ || stop_.stop_requested()) {
            isScanning_ = false;
            return;
        }
    }
}

void WatchFolderCoordinator::resume() {
    scan();
}

void WatchFolderCoordinator::requestStop() {
    stop_.request_stop();
}

void WatchFolderCoordinator::runLoop() {
    while (!stop_.stop_requested()) {
        {
            std::lock_guard lock(mutex_);
            pendingRescan_ = false;
        }
        const auto folder = configuration_.folder();
        if (!folder)
            return;
        std::optional<FolderLock> passLock;
        bool heldElsewhere = false;
        try {
            // Through a linked folder too: every copy locks the one real folder.
            std::error_code unresolved;
            auto real = std::filesystem::canonical(*folder, unresolved);
            passLock = FolderLock::tryLock(unresolved ? *folder : real);
            heldElsewhere = !passLock;
        } catch (const std::exception&) {
            // A folder that cannot be opened has nothing to list; the pass below finds that out.
        }
        if (heldElsewhere) {
            if (!folderBusyLogged_)
                log_("Another process is importing the watch folder " + folder->string() +
                     "; its files are left to that process.");
            folderBusyLogged_ = true;
            setProgress(WatchFolderProgress::idle());
            // A holder that dies leaves no change behind to wake this process.
            passAgainLater();
            return;
        }
        folderBusyLogged_ = false;
        if (passLock)
            finishImportsOfGoneFiles(*folder);
        const auto discovery = discoverEligibleFiles(*folder);
        // Files that left before their turn are no longer the run's.
        runFiles_ = handedOver_;
        runFiles_.insert(discovery.files.begin(), discovery.files.end());
        runFiles_.insert(discovery.notReady.begin(), discovery.notReady.end());
        const bool fileHeldElsewhere = processQueue(discovery);
        passLock.reset();
        if (fileHeldElsewhere)
            passAgainLater();
        {
            std::lock_guard lock(mutex_);
            if (pendingRescan_)
                continue;
        }
        if (!discovery.skippedUnstable)
            return;
        // A file was still changing or resting: look again one interval later.
        wait(stabilityIntervalNanoseconds_);
    }
}

void WatchFolderCoordinator::finishImportsOfGoneFiles(const std::filesystem::path& folder) {
    // Such records are left behind only by a process that died or a ledger write that failed;
    // one look per folder is enough, and a ledger of many records is not read at every pass.
    if (finishedImportsOf_ == folder)
        return;
    finishedImportsOf_ = folder;
    if (const auto pruned = configuration_.ledger->pruneRecordsOfGoneFiles(folder, UTCTime::now()))
        log_("Pruned " + std::to_string(pruned) + " records of files long gone from " +
             UnicodeText::repaired(folder.native()) + ".");
    std::vector<std::filesystem::path> files;
    try {
        files = configuration_.ledger->recordedFiles(folder, WatchLedgerState::noteWritten);
    } catch (const std::exception&) {
        return;
    }
    for (const auto& file : files) {
        if (stop_.stop_requested())
            return;
        if (const auto outcome =
                configuration_.processor->finishImportOfGoneFile(file, *configuration_.ledger))
            recordFailureIfNeeded(*outcome, file);
    }
}

void WatchFolderCoordinator::adoptFolderRecord(const std::filesystem::path& file) {
    using Result = WatchFolderLedger::Adoption::Result;
    WatchFolderLedger::Adoption adoption;
    try {
        adoption = configuration_.ledger->adoptFolderRecord(
            file, [&](const std::string& note, const std::optional<std::string>& noteSha256) {
                return configuration_.processor->isNoteOfFile(note, file, noteSha256);
            });
    } catch (...) {
        // This copy's own record stands; at worst the file is imported as before.
        return;
    }
    if (adoption.result == Result::none || !adoption.record)
        return;
    const auto& record = *adoption.record;
    const std::string state(watchLedgerStateName(record.state));
    const std::string note = record.planned ? ", note " + *record.planned : std::string();
    const auto path = UnicodeText::repaired(file.native());
    if (adoption.result == Result::adopted) {
        refusedFolderRecordsLogged_.erase(file);
        log_("Took over another copy's record of " + path + " (" + state + note +
             "); its import goes on from there.");
        return;
    }
    if (refusedFolderRecordsLogged_.insert(file).second)
        log_("Ignored another copy's record of " + path + " (" + state + note +
             "): " + adoption.reason + ". The file is imported here.");
}

void WatchFolderCoordinator::passAgainLater() {
    {
        std::lock_guard lock(mutex_);
        if (retryScheduled_)
            return;
        retryScheduled_ = true;
    }
    // The executor is the first member to go: a retry still queued then finds the stop asked
    // for, and a waiting one is woken by it.
    executor_.async([this] {
        wait(busyRetryNanoseconds_);
        {
            std::lock_guard lock(mutex_);
            retryScheduled_ = false;
        }
        scan();
    });
}

WatchFolderCoordinator::Discovery
WatchFolderCoordinator::discoverEligibleFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    {
        std::error_code error;
        std::filesystem::directory_iterator listing(folder, error);
        for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error))
            entries.push_back(listing->path());
        if (error) // missing or unreadable: nothing to do this pass, nothing to report
            return {};
    }

    const auto failedDirPath = WatchFileEligibility::failedFolderPath(folder);
    const auto& ledger = *configuration_.ledger;
    std::vector<std::pair<std::filesystem::path, std::optional<FileSnapshot>>> candidates;
    const auto firstLook = configuration_.clock();
    for (auto& entry : entries) {
        if (stop_.stop_requested())
            return {};
        if (!WatchFileEligibility::isEligibleCandidate(entry, failedDirPath, ledger))
            continue;
        auto first = FileStability::snapshot(entry, configuration_.attributes);
        see(entry, first, firstLook);
        candidates.emplace_back(std::move(entry), std::move(first));
    }
    // What left the folder (or was finished) is forgotten; a file put back later starts afresh.
    std::erase_if(histories_, [&](const auto& item) {
        return std::none_of(candidates.begin(), candidates.end(),
                            [&](const auto& candidate) { return candidate.first == item.first; });
    });
    if (candidates.empty())
        return {};

    // One interval for the whole pass: every candidate's two snapshots lie that far apart, so
    // thousands of new files wait as long as one.
    wait(stabilityIntervalNanoseconds_);
    const auto secondLook = configuration_.clock();
    Discovery discovery;
    for (auto& [file, first] : candidates) {
        const auto second = FileStability::snapshot(file, configuration_.attributes);
        see(file, second, secondLook);
        auto& past = history(file);
        if (!FileStability::isStable(first, second)) {
            discovery.skippedUnstable = true;
            discovery.notReady.push_back(file);
            continue;
        }
        // A file written in place may be a writer's part that more follows; one renamed in whole
        // is complete. One interval is what the two snapshots already show.
        // A container that says it is unfinished is still arriving: it rests the longest.
        const auto rested = static_cast<std::uint64_t>((secondLook - past.seenSince).count());
        auto rest = past.restNanoseconds;
        if (rest < stabilityIntervalNanoseconds_ * longestRestIntervals &&
            (ContainerCompleteness::saysUnfinished(file) || restOfALeftMemo(file, past)))
            rest = stabilityIntervalNanoseconds_ * longestRestIntervals;
        if (rest > stabilityIntervalNanoseconds_ && rested < rest &&
            !monitorKnowsArrivedWhole(file)) {
            discovery.skippedUnstable = true;
            discovery.notReady.push_back(file);
            continue;
        }
        discovery.files.push_back(std::move(file));
    }

    // Each time is read once, so a file that changes while sorting cannot upset the order.
    std::vector<std::pair<SortKey, std::filesystem::path>> keyed;
    keyed.reserve(discovery.files.size());
    for (auto& file : discovery.files) {
        const auto snapshot = FileStability::snapshot(file, configuration_.attributes);
        keyed.emplace_back(snapshot ? SortKey{true, snapshot->mtime} : SortKey{}, std::move(file));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    discovery.files.clear();
    for (auto& [key, file] : keyed)
        discovery.files.push_back(std::move(file));
    return discovery;
}

bool WatchFolderCoordinator::restOfALeftMemo(const std::filesystem::path& file, FileHistory& past) {
    // After a memo that left with its note, or one cut short that failed, imported here or by
    // another copy sharing the folder.
    const auto& ledger = *configuration_.ledger;
    const auto own = ledger.entry(file);
    const auto found = RestOfMemo::find(
        file, own, ledger,
        WatchFileFacts::withTrashRecordedWith(configuration_.trashes, file, ledger));
    if (!found.memo)
        return false;
    // Read again only when the rest changed since. Only this ledger's own record of a memo that
    // left with its note is written: another copy's is that copy's to keep.
    if (found.firstPart && own && own->state == WatchLedgerState::done && own->planned &&
        found.memo->audioSha256 == own->audioSha256 && past.seen &&
        past.wholeKnownFor != past.seen) {
        if (const auto whole = WatchFileDigest::ofFiles({*found.firstPart, file})) {
            try {
                if (own->wholeSha256 != whole->hexadecimal())
                    ledger.recordJoiningWhole(file, *whole);
                past.wholeKnownFor = past.seen;
            } catch (...) {
                // Tried again at the next pass.
            }
        }
    }
    return true;
}

WatchFolderCoordinator::FileHistory&
WatchFolderCoordinator::history(const std::filesystem::path& file) {
    const auto [item, added] = histories_.try_emplace(file);
    if (added) {
        item->second.restNanoseconds = stabilityIntervalNanoseconds_ * restIntervals;
        // The rest it earned before a quit or a crash still holds.
        if (const auto record = configuration_.ledger->entry(file);
            record && record->restSeconds && record->state != WatchLedgerState::done &&
            record->state != WatchLedgerState::failed) {
            const auto longest = stabilityIntervalNanoseconds_ * longestRestIntervals;
            const auto earned =
                std::min<double>(*record->restSeconds * 1e9, static_cast<double>(longest));
            item->second.restNanoseconds =
                std::max(item->second.restNanoseconds, static_cast<std::uint64_t>(earned));
        }
    }
    return item->second;
}

void WatchFolderCoordinator::see(const std::filesystem::path& file,
                                 const std::optional<FileSnapshot>& snapshot,
                                 std::chrono::nanoseconds time) {
    auto& past = history(file);
    if (past.known && past.seen == snapshot) {
        past.seenUnchanged = true;
        return;
    }
    if (past.known && past.seenUnchanged) {
        // It lay still and changed again: a writer that pauses. It must rest longer next time.
        const auto longest = stabilityIntervalNanoseconds_ * longestRestIntervals;
        const auto earned = std::min(longest, past.restNanoseconds * 2);
        if (earned != past.restNanoseconds) {
            past.restNanoseconds = earned;
            try {
                configuration_.ledger->recordRest(file, static_cast<double>(earned) / 1e9);
            } catch (...) {
                // Kept in memory: only a restart forgets it.
            }
        }
    }
    past.seenUnchanged = false;
    past.seenSince = time;
    if (!past.known && snapshot) {
        // Found as it is: it has rested since its modification time (every write sets it), so
        // a file that lay in the folder before this process looked waits no longer.
        const auto written = std::chrono::seconds(snapshot->mtime.tv_sec) +
                             std::chrono::nanoseconds(snapshot->mtime.tv_nsec);
        const auto age = std::chrono::system_clock::now().time_since_epoch() - written;
        if (age > std::chrono::nanoseconds::zero())
            past.seenSince -= std::chrono::duration_cast<std::chrono::nanoseconds>(age);
    }
    past.known = true;
    past.seen = snapshot;
}

bool WatchFolderCoordinator::processQueue(const Discovery& discovery) {
    std::deque<std::filesystem::path> queue(discovery.files.begin(), discovery.files.end());
    int awaitingVault = 0;
    const auto waiting = static_cast<int>(
        std::count_if(discovery.notReady.begin(), discovery.notReady.end(),
                      [&](const auto& file) { return !handedOver_.contains(file); }));
    bool heldElsewhere = false;
    while (!queue.empty()) {
        if (stop_.stop_requested())
            return heldElsewhere;
        if (configuration_.isPaused()) {
            // The files stay in the folder for the scan that follows the pause.
            setProgress({.isProcessing = false,
                         .currentFileName = std::nullopt,
                         .remaining = static_cast<int>(queue.size())});
            return heldElsewhere;
        }
        const auto file = std::move(queue.front());
        queue.pop_front();
        const auto fileLock = WatchFileLock::tryLock(file);
        if (std::holds_alternative<WatchFileLock::Busy>(fileLock)) {
            if (busyFilesLogged_.insert(file).second)
                log_("Another process is importing " + UnicodeText::repaired(file.native()) +
                     "; it is left to that process.");
            heldElsewhere = true;
            // Another process's to count.
            if (!handedOver_.contains(file))
                runFiles_.erase(file);
            continue;
        }
        busyFilesLogged_.erase(file);
        if (std::holds_alternative<WatchFileLock::Gone>(fileLock)) {
            if (!handedOver_.contains(file))
                runFiles_.erase(file);
            continue; // taken away since the listing, perhaps by another process
        }
        const auto writers = writersOf(file);
        if (writers == Writers::writing) {
            // A paused copy keeps size and time; it is looked at again one interval later.
            std::lock_guard lock(mutex_);
            pendingRescan_ = true;
            continue;
        }
        // Unavailable (unreadable, say): the processor meets the same cause and reports it.
        const auto remaining = static_cast<int>(queue.size());
        setProgress(
            {.isProcessing = true,
             .currentFileName = UnicodeText::repaired(file.filename().native()),
             .remaining = remaining,
             .finished = std::max(0, static_cast<int>(runFiles_.size()) - 1 - remaining - waiting),
             .waiting = waiting});
        handedOver_.insert(file);
        BeforeProcessing before;
        {
            std::lock_guard lock(mutex_);
            before = beforeProcessing_;
        }
        if (before)
            before();
        if (stop_.stop_requested())
            return heldElsewhere; // asked to stop while it waited: the file stays for a later pass
        // Another copy with a ledger of its own may have begun or finished this file: go on
        // from where it stopped rather than import it a second time.
        adoptFolderRecord(file);
        // Recorded here, just before its turn, rather than for the whole batch at discovery:
        // each record is a synced write, and thousands of them must not delay the first note.
        if (!configuration_.ledger->entry(file)) {
            try {
                configuration_.ledger->recordDiscovered(file);
            } catch (...) {
                // The processor records the discovery itself when the record is missing.
            }
        }
        auto& past = history(file);
        const auto handedOver = FileStability::snapshot(file, configuration_.attributes);
        const auto outcome =
            configuration_.processor->process(file, *configuration_.ledger, stop_.get_token());
        // The call that only moves a file whose note was reported already reports nothing new.
        const bool repeat =
            past.reported && *past.reported == outcome && past.reportedFor == handedOver;
        past.reported = outcome;
        past.reportedFor = handedOver;
        if (outcome.kind == WatchFileOutcome::Kind::waitingForVault)
            ++awaitingVault;
        recordFailureIfNeeded(outcome, file, repeat);
    }
    // What waits for a vault to be chosen is told as waiting, not as failed.
    setProgress({.awaitingVault = awaitingVault});
    return heldElsewhere;
}

WatchFolderCoordinator::Writers
WatchFolderCoordinator::writersOf(const std::filesystem::path& file) {
    const auto attempt = configuration_.takeReadLease(file);
    if (std::holds_alternative<WatchFileReadLease::WriterOpen>(attempt))
        return Writers::writing;
    if (std::holds_alternative<WatchFileReadLease>(attempt))
        return Writers::none;
    if (const auto* unsupported = std::get_if<WatchFileReadLease::Unsupported>(&attempt)) {
        bool monitoring = false;
        {
            std::lock_guard lock(mutex_);
            monitoring = isMonitoring_;
        }
        if (!loggedWithoutWriterCheck_.exchange(true))
            log_("The kernel gives no read lease on " + UnicodeText::repaired(file.native()) +
                 " (" + std::generic_category().message(unsupported->error) + "); " +
                 (monitoring ? "the folder's monitor tells whether files here are still open "
                               "for writing."
                             : "files here are taken once their size and time stop changing."));
        if (monitoring && configuration_.monitor->isOpenForWriting(file))
            return Writers::writing;
    }
    // A descriptor opened before the monitor started shows in neither.
    return Writers::unknown;
}

bool WatchFolderCoordinator::monitorKnowsArrivedWhole(const std::filesystem::path& file) {
    {
        std::lock_guard lock(mutex_);
        if (!isMonitoring_)
            return false;
    }
    return configuration_.monitor->arrivedWhole(file);
}

void WatchFolderCoordinator::recordFailureIfNeeded(const WatchFileOutcome& outcome,
                                                   const std::filesystem::path& file, bool repeat) {
    using Kind = WatchFileOutcome::Kind;
    switch (outcome.kind) {
    case Kind::processed:
    case Kind::queued:
    case Kind::cleanupPending: {
        if (repeat && outcome.kind != Kind::cleanupPending)
            return;
        NoteHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = onNoteProcessed_;
        }
        if (handler)
            handler(outcome);
        return;
    }
    case Kind::failedPreserved:
        recordFailure({outcome.preservedURL, outcome.message.empty()
                                                 ? "No transcript could be produced"
                                                 : outcome.message});
        return;
    case Kind::error:
        recordFailure({file, outcome.message});
        return;
    case Kind::waitingForVault:
        if (!repeat)
            log_(outcome.message);
        return;
    case Kind::skippedAlreadyProcessed:
        return;
    }
}

void WatchFolderCoordinator::recordFailure(WatchFolderFailure failure) {
    FailureHandler handler;
    {
        std::lock_guard lock(mutex_);
        lastFailure_ = failure;
        handler = onFailure_;
    }
    if (handler)
        handler(failure);
}

void WatchFolderCoordinator::setProgress(const WatchFolderProgress& value) {
    ProgressHandler handler;
    {
        std::lock_guard lock(mutex_);
        progress_ = value;
        handler = onProgressChange_;
    }
    if (handler)
        handler(value);
}

void WatchFolderCoordinator::wait(std::uint64_t nanoseconds) {
    if (nanoseconds == 0)
        return;
    const auto longest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    configuration_.sleep(
        std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(nanoseconds, longest))),
        stop_.get_token());
}

WatchFolderProgress WatchFolderCoordinator::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

std::optional<WatchFolderFailure> WatchFolderCoordinator::lastFailure() const {
    std::lock_guard lock(mutex_);
    return lastFailure_;
}

void WatchFolderCoordinator::setOnProgressChange(ProgressHandler handler) {
    std::lock_guard lock(mutex_);
    onProgressChange_ = std::move(handler);
}

void WatchFolderCoordinator::setBeforeProcessing(BeforeProcessing handler) {
    std::lock_guard lock(mutex_);
    beforeProcessing_ = std::move(handler);
}

void WatchFolderCoordinator::setOnFailure(FailureHandler handler) {
    std::lock_guard lock(mutex_);
    onFailure_ = std::move(handler);
}

void WatchFolderCoordinator::setOnNoteProcessed(NoteHandler handler) {
    std::lock_guard lock(mutex_);
    onNoteProcessed_ = std::move(handler);
}

} // namespace sorvel
