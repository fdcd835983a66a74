#include "SorvelCore/WatchFolder/InotifyWatchFolderMonitor.hpp"

#include "SorvelCore/Support/WithoutTrailingSeparators.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace sorvel {

namespace {

using Clock = std::chrono::steady_clock;

// Directory-level changes only: entries appearing, leaving or being written, and the folder
// itself going away.
constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                    IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

// "folder" and "folder/" name one folder.
std::filesystem::path oneSpelling(const std::filesystem::path& path) {
    return withoutTrailingSeparators(path.lexically_normal());
}

bool isInotifyLimit(int error) {
    return error == ENOSPC || error == ENOMEM || error == EMFILE || error == ENFILE;
}

} // namespace

struct InotifyWatchFolderMonitor::Run {
    int inotifyFd = -1;
    int wakeFd = -1;
    int watch = -1;
    std::filesystem::path folder;
    ChangeHandler onChange;
    std::atomic<bool> stopping{false};
    // Guards reading the inotify descriptor and everything below: the reader thread and the
    // questions about single files (isOpenForWriting, arrivedWhole) all read it.
    std::mutex eventsMutex;
    // Names modified and not closed after writing since.
    std::set<std::string> beingWritten;
    // Names renamed into the folder and not written since.
    std::set<std::string> arrivedWhole;
    // Events read but not yet reported as a change.
    bool unreported = false;

    ~Run() {
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    bool addWatch() {
        watch = ::inotify_add_watch(inotifyFd, folder.c_str(), watchMask);
        return watch >= 0;
    }

    // Reads every pending event (under eventsMutex); true when any arrived. Clears `watch` when
    // the folder's watch is gone (deleted, moved away, unmounted).
    bool drainEvents() {
        alignas(inotify_event) char buffer[16384];
        bool any = false;
        for (;;) {
            const ssize_t length = ::read(inotifyFd, buffer, sizeof buffer);
            if (length <= 0) {
                if (length < 0 && errno == EINTR)
                    continue;
                return any;
            }
            any = true;
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    forgetFiles();
                    continue;
                }
                if (watch < 0 || event->wd != watch)
                    continue;
                if (event->len > 0)
                    followWriters(event->mask, event->name);
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
                    watch = -1;
                    forgetFiles();
                } else if (event->mask & IN_MOVE_SELF) {
                    // The watch would follow the folder to its new place; the path is what counts.
                    ::inotify_rm_watch(inotifyFd, watch);
                    watch = -1;
                    forgetFiles();
                }
            }
        }
    }

    // What was known of single files no longer holds (events lost, or the watch gone).
    void forgetFiles() {
        beingWritten.clear();
        arrivedWhole.clear();
    }

    void followWriters(std::uint32_t mask, const char* name) {
        if (mask & IN_MODIFY)
            beingWritten.insert(name);
        // A new file under the name, or none, has no writer the monitor knows of.
        if (mask & (IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE))
            beingWritten.erase(name);
        if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_CREATE))
            arrivedWhole.erase(name);
        if (mask & IN_MOVED_TO)
            arrivedWhole.insert(name);
    }
};

namespace {

int millisecondsUntil(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
    std::optional<Clock::time_point> first = a;
    if (b && (!first || *b < *first))
        first = b;
    if (!first)
        return -1;
    const auto left = *first - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // Round up, so a wake-up never comes before the deadline and spins.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

} // namespace

InotifyWatchFolderMonitor::InotifyWatchFolderMonitor(double latency) : latency_(latency) {}

InotifyWatchFolderMonitor::~InotifyWatchFolderMonitor() {
    stop();
}

bool InotifyWatchFolderMonitor::start(const std::filesystem::path& folder, ChangeHandler onChange) {
    std::lock_guard guard(lock_);
    if (run_)
        return true;

    auto run = std::make_shared<Run>();
    run->folder = folder;
    run->onChange = std::move(onChange);
    run->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (run->inotifyFd < 0)
        return false;
    run->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (run->wakeFd < 0)
        return false;
    const bool watching = run->addWatch();
    if (!watching && isInotifyLimit(errno))
        return false;

    run_ = run;
    reader_ = std::thread([run, watching, latency = latency_] {
        std::optional<Clock::time_point> windowEnd;
        std::optional<Clock::time_point> nextRetry;
        if (!watching) {
            windowEnd = Clock::now() + seconds(latency);
            nextRetry = Clock::now() + seconds(retrySeconds);
        }
        while (!run->stopping.load()) {
            pollfd fds[2] = {{.fd = run->inotifyFd, .events = POLLIN, .revents = 0},
                             {.fd = run->wakeFd, .events = POLLIN, .revents = 0}};
            const int ready = ::poll(fds, 2, millisecondsUntil(windowEnd, nextRetry));
            if (run->stopping.load())
                break;
            if (ready < 0 && errno != EINTR)
                break;
            if (ready > 0 && (fds[1].revents & POLLIN)) {
                // isOpenForWriting read events this thread was not woken for.
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(run->wakeFd, &count, sizeof count);
            }
            if (ready > 0) {
                std::lock_guard events(run->eventsMutex);
                const bool hadWatch = run->watch >= 0;
                const bool arrived = run->drainEvents() || run->unreported;
                run->unreported = false;
                if (arrived && !windowEnd)
                    windowEnd = Clock::now() + seconds(latency);
                if (hadWatch && run->watch < 0)
                    nextRetry = Clock::now() + seconds(retrySeconds);
            }
            const auto now = Clock::now();
            if (nextRetry && now >= *nextRetry) {
                std::lock_guard events(run->eventsMutex);
                if (run->addWatch()) {
                    nextRetry.reset();
                    // The folder is back, perhaps with files in it.
                    if (!windowEnd)
                        windowEnd = now + seconds(latency);
                } else {
                    nextRetry = now + seconds(retrySeconds);
                }
            }
            if (windowEnd && now >= *windowEnd) {
                windowEnd.reset();
                if (!run->stopping.load())
                    run->onChange();
            }
        }
    });
    return true;
}

std::shared_ptr<InotifyWatchFolderMonitor::Run>
InotifyWatchFolderMonitor::runFor(const std::filesystem::path& file) {
    std::shared_ptr<Run> run;
    {
        std::lock_guard guard(lock_);
        run = run_;
    }
    if (!run || oneSpelling(file).parent_path() != oneSpelling(run->folder))
        return nullptr;
    std::lock_guard events(run->eventsMutex);
    if (run->drainEvents()) {
        // The reader thread waits on the descriptor just emptied: wake it to report the change.
        run->unreported = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(run->wakeFd, &one, sizeof one);
    }
    return run;
}

bool InotifyWatchFolderMonitor::isOpenForWriting(const std::filesystem::path& file) {
    return isNamedIn(file, &Run::beingWritten);
}

bool InotifyWatchFolderMonitor::arrivedWhole(const std::filesystem::path& file) {
    return isNamedIn(file, &Run::arrivedWhole);
}

bool InotifyWatchFolderMonitor::isNamedIn(const std::filesystem::path& file,
                                          std::set<std::string> Run::*names) {
    const auto run = runFor(file);
    if (!run)
        return false;
    std::lock_guard events(run->eventsMutex);
    return ((*run).*names).contains(oneSpelling(file).filename().native());
}

void InotifyWatchFolderMonitor::stop() {
    std::shared_ptr<Run> run;
    std::thread reader;
    {
        std::lock_guard guard(lock_);
        run = std::move(run_);
        reader = std::move(reader_);
    }
    if (!run)
        return;
    run->stopping.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(run->wakeFd, &one, sizeof one);
    if (!reader.joinable())
        return;
    // From the handler the reader thread cannot wait for itself; it ends once the handler
    // returns, and owns everything it still touches.
    if (reader.get_id() == std::this_thread::get_id())
        reader.detach();
    else
        reader.join();
}

} // namespace sorvel
