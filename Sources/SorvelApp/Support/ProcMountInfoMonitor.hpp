#pragma once

#include "SorvelApp/Support/MountChangeSource.hpp"

#include <filesystem>
#include <memory>

class QSocketNotifier;

namespace sorvel {

// Mount changes from the kernel: a mountinfo file of /proc signals POLLPRI (an "exception" on
// its descriptor) whenever the mount table of that process's mount namespace changes. The
// descriptor is watched by the GUI thread's event loop; nothing blocks.
class ProcMountInfoMonitor final : public MountChangeSource {
public:
    // The production file is this process's own; tests watch another process's.
    explicit ProcMountInfoMonitor(std::filesystem::path mountInfo = "/proc/self/mountinfo");
    ~ProcMountInfoMonitor() override;

    // Opens the file and watches it; a file that cannot be opened gives no callbacks (polling
    // still notices a vault that comes and goes).
    void start(std::function<void()> onChange) override;
    void stop() override;

    bool isWatching() const { return notifier_ != nullptr; }

private:
    std::filesystem::path mountInfo_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace sorvel
