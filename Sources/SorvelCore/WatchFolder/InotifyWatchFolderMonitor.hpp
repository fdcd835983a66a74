#pragma once

#include "SorvelCore/WatchFolder/WatchFolderMonitoring.hpp"

#include <memory>
#include <mutex>
#include <thread>

namespace sorvel {

// The production monitor: one inotify watch on the folder itself (not its subfolders) and a
// reader thread that polls the inotify descriptor and a wake descriptor. The first event opens
// a window of `latencySeconds`; when it closes the handler is called once for everything in it.
// Events from before start are never reported.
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

    InotifyWatchFolderMonitor();
    ~InotifyWatchFolderMonitor() override;
    InotifyWatchFolderMonitor(const InotifyWatchFolderMonitor&) = delete;
    InotifyWatchFolderMonitor& operator=(const InotifyWatchFolderMonitor&) = delete;

    // False only when inotify itself refuses (instance or watch limits, out of memory).
    bool start(const std::filesystem::path& folder, ChangeHandler onChange) override;
    void stop() override;

private:
    struct Run;

    std::mutex lock_;
    std::shared_ptr<Run> run_;
    std::thread reader_;
};

} // namespace sorvel
