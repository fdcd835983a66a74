#include "SorvelCore/Transcriber/ModelDownloadProgress.hpp"

#include <vector>

namespace sorvel {

void ModelDownloadProgress::deliver(Sink& sink, double fraction) {
    std::lock_guard calling(sink.calling);
    if (sink.active)
        sink.callback(fraction);
}

ModelDownloadProgress::Token ModelDownloadProgress::add(ProgressCallback callback) {
    auto sink = std::make_shared<Sink>();
    sink->callback = std::move(callback);
    // Held until the first delivery is done, so a report racing with this add reaches the new
    // callback only after the latest fraction did.
    std::unique_lock calling(sink->calling);
    std::optional<double> latest;
    Token token = 0;
    {
        std::lock_guard guard(lock_);
        token = nextToken_++;
        if (!sink->callback)
            return token;
        sinks_.emplace(token, sink);
        latest = latest_;
    }
    if (latest)
        sink->callback(*latest);
    return token;
}

void ModelDownloadProgress::remove(Token token) {
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard guard(lock_);
        auto found = sinks_.find(token);
        if (found == sinks_.end())
            return;
        sink = std::move(found->second);
        sinks_.erase(found);
    }
    // A report may have copied this sink just before; wait out its call and disarm it.
    std::lock_guard calling(sink->calling);
    sink->active = false;
}

void ModelDownloadProgress::report(double fraction) {
    std::vector<std::shared_ptr<Sink>> sinks;
    {
        std::lock_guard guard(lock_);
        latest_ = fraction;
        sinks.reserve(sinks_.size());
        for (const auto& [token, sink] : sinks_)
            sinks.push_back(sink);
    }
    for (const auto& sink : sinks)
        deliver(*sink, fraction);
}

} // namespace sorvel
