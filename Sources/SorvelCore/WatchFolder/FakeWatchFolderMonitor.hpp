#pragma once

#include "SorvelCore/WatchFolder/WatchFolderMonitoring.hpp"

#include <optional>
#include <set>

namespace sorvel {

// A scripted monitor for exercising the coordinator without the file system: records how it
// was called, and a test fires the stored handler with fireChange(). Not thread-safe.
class FakeWatchFolderMonitor : public WatchFolderMonitoring {
public:
    std::optional<std::filesystem::path> startedFolder;
    int startCallCount = 0;
    bool isRunning = false;
    ChangeHandler onChange;
    bool startResult = true;
    // The files arrivedWhole answers true for.
    std::set<std::filesystem::path> renamedInWhole;

    // Counts the call and records the folder; on success stores the handler and runs.
    bool start(const std::filesystem::path& folder, ChangeHandler handler) override;
    // Stops running; the stored handler stays.
    void stop() override;

    bool arrivedWhole(const std::filesystem::path& file) override;

    // Calls the stored handler, when there is one.
    void fireChange() const;
};

} // namespace sorvel
