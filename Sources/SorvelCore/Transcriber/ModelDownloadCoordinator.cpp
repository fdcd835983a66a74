#include "SorvelCore/Transcriber/ModelDownloadCoordinator.hpp"

#include "SorvelCore/Support/CancellationError.hpp"

#include <optional>
#include <thread>

namespace sorvel {

ModelDownloadCoordinator& ModelDownloadCoordinator::shared() {
    static ModelDownloadCoordinator coordinator;
    return coordinator;
}

std::filesystem::path ModelDownloadCoordinator::resolve(const std::string& key,
                                                        ProgressCallback onProgress,
                                                        Operation operation, std::stop_token stop) {
    Entry entry;
    std::optional<std::promise<std::filesystem::path>> starting;
    {
        std::lock_guard guard(lock_);
        if (auto found = entries_.find(key); found != entries_.end()) {
            entry = found->second;
        } else {
            entry.id = nextID_++;
            entry.progress = std::make_shared<ModelDownloadProgress>();
            entry.waiters = std::make_shared<std::size_t>(0);
            starting.emplace();
            entry.result = starting->get_future().share();
            entries_.emplace(key, entry);
        }
        ++*entry.waiters;
    }

    // Registered before the download starts, so the first caller sees every fraction.
    const auto token = entry.progress->add(std::move(onProgress));
    if (starting) {
        // The download belongs to no caller: it outlives whichever waiters give up. The
        // result is published only once the thread has finished with everything it holds.
        std::thread([promise = std::move(*starting), operation = std::move(operation),
                     progress = entry.progress]() mutable {
            try {
                promise.set_value_at_thread_exit(
                    operation([&progress](double fraction) { progress->report(fraction); }));
            } catch (...) {
                promise.set_exception_at_thread_exit(std::current_exception());
            }
        }).detach();
    }
    entry.result.wait();
    entry.progress->remove(token);
    {
        std::lock_guard guard(lock_);
        if (auto found = entries_.find(key);
            found != entries_.end() && found->second.id == entry.id)
            entries_.erase(found);
    }

    auto folder = entry.result.get(); // rethrows the download's error unchanged
    throwIfCancelled(stop);
    return folder;
}

std::size_t ModelDownloadCoordinator::waiterCount(const std::string& key) const {
    std::lock_guard guard(lock_);
    const auto found = entries_.find(key);
    return found == entries_.end() ? 0 : *found->second.waiters;
}

} // namespace sorvel
