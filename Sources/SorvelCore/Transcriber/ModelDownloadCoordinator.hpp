#pragma once

#include "SorvelCore/Transcriber/ModelDownloadProgress.hpp"
#include "SorvelCore/Transcriber/ModelPreparationState.hpp"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace sorvel {

// Makes downloads single-flight: callers that resolve a key while a download for it runs join
// that download, receive its progress from the moment they join (starting with the latest
// fraction already reported) and receive the same result. One instance serves the process.
//
// A download belongs to its waiters together: it goes on while any of them still waits, and is
// stopped once every one of them has given up, so nothing keeps transferring for nobody (and a
// quitting process is not held up by a transfer nobody wants).
class ModelDownloadCoordinator {
public:
    // The download itself: runs on a thread of its own, reports fractions through the reporter
    // and gives the downloaded folder or throws. `stop` is requested when the last waiter has
    // given up; the download should then end soon with CancellationError.
    using Operation = std::function<std::filesystem::path(const ProgressCallback& reportProgress,
                                                          std::stop_token stop)>;

    ModelDownloadCoordinator() = default;
    ModelDownloadCoordinator(const ModelDownloadCoordinator&) = delete;
    ModelDownloadCoordinator& operator=(const ModelDownloadCoordinator&) = delete;

    // The process-wide coordinator, created on first use.
    static ModelDownloadCoordinator& shared();

    // Joins the running download for the key, or starts `operation` on a new thread when none
    // runs, and blocks until it ends or `stop` is requested. Outcomes:
    // - the download ended: its error unchanged if it failed; CancellationError if it succeeded
    //   but `stop` was requested meanwhile; otherwise its folder;
    // - `stop` requested while others still wait: CancellationError at once, the download goes
    //   on for them;
    // - `stop` requested by the last waiter: the download is stopped and waited for (so its
    //   partial files are gone when this returns), then CancellationError.
    // A caller arriving while a stopped download is still ending waits for that end and then
    // starts a fresh one. Bookkeeping is serialized under the coordinator's lock, which is never
    // held while a callback or the operation runs.
    std::filesystem::path resolve(const std::string& key, ProgressCallback onProgress,
                                  Operation operation, std::stop_token stop = {});

    // How many callers wait for the running download of the key (0 when none runs); for
    // diagnostics and tests.
    std::size_t waiterCount(const std::string& key) const;

private:
    // One download; every field but progress is guarded by the coordinator's lock.
    struct Run {
        std::shared_ptr<ModelDownloadProgress> progress;
        std::stop_source stop;
        std::size_t waiters = 0;
        bool finished = false;
        std::optional<std::filesystem::path> folder;
        std::exception_ptr failure;
    };

    void start(const std::shared_ptr<Run>& run, const std::string& key, Operation operation);

    mutable std::mutex lock_;
    // Woken whenever a download finishes.
    std::condition_variable_any finished_;
    std::map<std::string, std::shared_ptr<Run>> entries_;
};

} // namespace sorvel
