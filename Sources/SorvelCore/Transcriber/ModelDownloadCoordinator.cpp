#include "SorvelCore/Transcriber/ModelDownloadCoordinator.hpp"

#include "SorvelCore/Support/CancellationError.hpp"

#include <thread>

namespace sorvel {

ModelDownloadCoordinator& ModelDownloadCoordinator::shared() {
    static ModelDownloadCoordinator coordinator;
    return coordinator;
}

std::filesystem::path ModelDownloadCoordinator::resolve(const std::string& key,
                                                        ProgressCallback onProgress,
                                                        Operation operation, std::stop_token stop) {
    std::unique_lock guard(lock_);
    std::shared_ptr<Run> run;
    bool starting = false;
    while (!run) {
        const auto found = entries_.find(key);
        if (found == entries_.end()) {
            run = std::make_shared<Run>();
            run->progress = std::make_shared<ModelDownloadProgress>();
            entries_.emplace(key, run);
            starting = true;
        } else if (!found->second->stop.stop_requested()) {
            run = found->second;
        } else {
            // A download given up by all its waiters is still ending. It owns its staging
            // files until then, so a fresh one starts only after it.
            const auto ending = found->second;
            if (!finished_.wait(guard, stop, [&] { return ending->finished; }))
                throw CancellationError();
        }
    }
    ++run->waiters;
    guard.unlock();

    // Registered before the download starts, so the first caller sees every fraction.
    const auto token = run->progress->add(std::move(onProgress));
    if (starting)
        start(run, key, std::move(operation));

    guard.lock();
    const bool ended = finished_.wait(guard, stop, [&] { return run->finished; });
    --run->waiters;
    if (!ended && run->waiters == 0) {
        // The last one waiting has given up: the transfer is stopped rather than left running
        // for nobody, and waited for, so its partial files are gone when the caller goes on.
        // The stop is requested under the lock, so no newcomer joins a stopped download.
        run->stop.request_stop();
        finished_.wait(guard, [&] { return run->finished; });
    }
    guard.unlock();
    run->progress->remove(token);
    if (!ended)
        throw CancellationError();
    if (run->failure)
        std::rethrow_exception(run->failure); // the download's error, unchanged
    throwIfCancelled(stop);
    return *run->folder;
}

void ModelDownloadCoordinator::start(const std::shared_ptr<Run>& run, const std::string& key,
                                     Operation operation) {
    // The download belongs to no single caller: it outlives whichever waiters give up while
    // others still wait.
    std::thread([this, run, key, operation = std::move(operation)]() mutable {
        std::optional<std::filesystem::path> folder;
        std::exception_ptr failure;
        try {
            folder = operation(
                [progress = run->progress](double fraction) { progress->report(fraction); },
                run->stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
        // Whatever the download holds is let go before anyone hears that it ended.
        operation = nullptr;
        std::lock_guard guard(lock_);
        run->folder = std::move(folder);
        run->failure = failure;
        run->finished = true;
        if (const auto found = entries_.find(key); found != entries_.end() && found->second == run)
            entries_.erase(found);
        finished_.notify_all();
    }).detach();
}

std::size_t ModelDownloadCoordinator::waiterCount(const std::string& key) const {
    std::lock_guard guard(lock_);
    const auto found = entries_.find(key);
    return found == entries_.end() ? 0 : found->second->waiters;
}

} // namespace sorvel
