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

void FakeWatchFolderMonitor::fireChange() const {
    if (onChange)
        onChange();
}

} // namespace sorvel
