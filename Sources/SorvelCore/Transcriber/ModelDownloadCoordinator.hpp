#pragma once

#include "SorvelCore/Transcriber/ModelDownloadProgress.hpp"
#include "SorvelCore/Transcriber/ModelPreparationState.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace sorvel {

// Makes downloads single-flight: callers that resolve a key while a download for it runs join
// that download, receive its progress from the moment they join (starting with the latest
// fraction already reported) and receive the same result. One instance serves the process.
class ModelDownloadCoordinator {
public:
    // The download itself: runs on a thread of its own, reports fractions through the reporter
    // and gives the downloaded folder or throws.
    using Operation = std::function<std::filesystem::path(const ProgressCallback& reportProgress)>;

    ModelDownloadCoordinator() = default;
    ModelDownloadCoordinator(const ModelDownloadCoordinator&) = delete;
    ModelDownloadCoordinator& operator=(const ModelDownloadCoordinator&) = delete;

    // The process-wide coordinator, created on first use.
    static ModelDownloadCoordinator& shared();

    // Joins the running download for the key, or starts `operation` on a new thread when none
    // runs, and blocks until it ends. The wait cannot be cancelled and a stop request is never
    // passed on to the download: it runs to its end however many waiters give up. Then: the
    // download's error unchanged if it failed; CancellationError if it succeeded but `stop` was
    // requested; otherwise its folder. Bookkeeping is serialized under the coordinator's lock,
    // which is never held while waiting or while a callback runs.
    std::filesystem::path resolve(const std::string& key, ProgressCallback onProgress,
                                  Operation operation, std::stop_token stop = {});

    // How many callers wait for the running download of the key (0 when none runs); for
    // diagnostics and tests.
    std::size_t waiterCount(const std::string& key) const;

private:
    struct Entry {
        std::uint64_t id = 0;
        std::shared_ptr<std::size_t> waiters; // guarded by the coordinator's lock
        std::shared_future<std::filesystem::path> result;
        std::shared_ptr<ModelDownloadProgress> progress;
    };

    mutable std::mutex lock_;
    std::map<std::string, Entry> entries_;
    std::uint64_t nextID_ = 1;
};

} // namespace sorvel
