#pragma once

#include <filesystem>
#include <functional>

namespace sorvel {

// Tells the watch-folder coordinator that its folder should be looked at again. A change
// notification says nothing about what changed; the coordinator answers each with a full scan.
class WatchFolderMonitoring {
public:
    // Called on any thread, never under the monitor's lock; may call stop().
    using ChangeHandler = std::function<void()>;

    virtual ~WatchFolderMonitoring() = default;

    // Starts watching the folder; true when monitoring runs afterwards. While running, a
    // further start changes nothing and answers true. Any thread.
    virtual bool start(const std::filesystem::path& folder, ChangeHandler onChange) = 0;

    // True while the monitor knows that some process has the file (directly in the watched
    // folder) open for writing: it saw the file modified and no close after writing since.
    // False when it does not know, which includes a monitor that cannot tell. Any thread.
    virtual bool isOpenForWriting(const std::filesystem::path&) { return false; }
    // True while the monitor knows that the file was moved into the folder whole (renamed in,
    // as a finished download is) and nothing has written to it since. False when it does not
    // know. Any thread.
    virtual bool arrivedWhole(const std::filesystem::path&) { return false; }

    // Ends monitoring; once it returns no further change is reported (except, when called from
    // the handler, the return of that very call). Idempotent; any thread.
    virtual void stop() = 0;
};

} // namespace sorvel
