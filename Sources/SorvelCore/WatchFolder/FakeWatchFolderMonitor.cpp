/*
 * Plays a folder monitor from public fields: start() answers startResult and stores the handler
 * only on success, so a failed start leaves an earlier handler and isRunning as they were.
 */
#include "SorvelCore/WatchFolder/FakeWatchFolderMonitor.hpp"

namespace sorvel {

bool FakeWatchFolderMonitor::start(const std::filesystem::path& folder, ChangeHandler handler) {
    ++startCallCount;
    startedFolder = folder;
    if (startResult) {
        onChange = std::move(handler);
        isRunning = true;
    }
    return startResult;
}

void FakeWatchFolderMonitor::stop() {
    isRunning = false;
}

bool FakeWatchFolderMonitor::arrivedWhole(const std::filesystem::path& file) {
    return renamedInWhole.contains(file);
}

void FakeWatchFolderMonitor::fireChange() const {
    if (onChange)
        onChange();
}

} // namespace sorvel
