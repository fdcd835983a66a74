#pragma once

#include "SorvelCore/WatchFolder/WatchFolderMonitoring.hpp"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace sorvel {

// The production monitor: one inotify watch on the folder itself (not its subfolders) and a
// reader thread that polls the inotify descriptor and a wake descriptor. The first event opens
// a window of `latencySeconds`; when it closes the handler is called once for everything in it.
// Events from before start are never reported.
//
// The same events tell which files are still open for writing without asking the kernel for a
// lease, which it refuses for another user's file: a file modified since the last close after
// writing has a writer. A writer's descriptor always ends in such a close (its process exiting
// included), so the answer holds until then, however long a copy pauses. What the monitor did
// not see it cannot tell: a file opened before start and not written since, or events lost when
// the kernel's queue overflowed (every file then counts as closed until it is written again).
// A file renamed into the folder and not written since arrived whole.
//
// inotify drops the watch of a folder that is deleted or moved away: the monitor then reports
// one change and tries to watch the path again once a second until a folder is there, and
// reports a change when it has one again. A folder missing at start is handled the same way.
//
// start and stop take the monitor's lock and may be called from any thread, the handler's
// included; the handler runs on the reader thread, outside the lock. stop waits for the reader
// thread (unless called on it) so that no callback follows its return.
class InotifyWatchFolderMonitor : public WatchFolderMonitoring {
public:
    static constexpr double latencySeconds = 1.0;
    static constexpr double retrySeconds = 1.0;

    explicit InotifyWatchFolderMonitor(double latency = latencySeconds);
    ~InotifyWatchFolderMonitor() override;
    InotifyWatchFolderMonitor(const InotifyWatchFolderMonitor&) = delete;
    InotifyWatchFolderMonitor& operator=(const InotifyWatchFolderMonitor&) = delete;

    // False only when inotify itself refuses (instance or watch limits, out of memory).
    bool start(const std::filesystem::path& folder, ChangeHandler onChange) override;
    void stop() override;
    // Reads the events waiting first, so a write made before the call is always counted.
    bool isOpenForWriting(const std::filesystem::path& file) override;
    bool arrivedWhole(const std::filesystem::path& file) override;

private:
    struct Run;

    // The run watching the file's folder, its events read; none when that is not this run's.
    std::shared_ptr<Run> runFor(const std::filesystem::path& file);
    // Whether that run's set of names holds the file's.
    bool isNamedIn(const std::filesystem::path& file, std::set<std::string> Run::*names);

    const double latency_;
    std::mutex lock_;
    std::shared_ptr<Run> run_;
    std::thread reader_;
};

} // namespace sorvel
