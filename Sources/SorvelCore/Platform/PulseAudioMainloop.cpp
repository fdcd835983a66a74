#include "SorvelCore/Platform/PulseAudioMainloop.hpp"

#include "SorvelCore/Platform/PulseAudioError.hpp"

#include <pulse/error.h>
#include <pulse/introspect.h>

namespace sorvel {

namespace {

void signalOnStateChange(pa_context*, void* userdata) {
    static_cast<const PulseAudioMainloop*>(userdata)->signal();
}

PulseAudioMainloop::SourceInfo sourceInfoFrom(const pa_source_info& info) {
    PulseAudioMainloop::SourceInfo source;
    source.index = info.index;
    source.name = info.name ? info.name : "";
    source.description = info.description ? info.description : "";
    source.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
    source.sampleSpec = info.sample_spec;
    source.channelMap = info.channel_map;
    return source;
}

// What a source-info query collects; the callback runs on the loop thread.
struct SourceQuery {
    const PulseAudioMainloop* loop;
    std::vector<PulseAudioMainloop::SourceInfo> found;
};

void collectSource(pa_context*, const pa_source_info* info, int endOfList, void* userdata) {
    auto* query = static_cast<SourceQuery*>(userdata);
    if (endOfList == 0 && info)
        query->found.push_back(sourceInfoFrom(*info));
    else
        query->loop->signal();
}

} // namespace

PulseAudioMainloop::PulseAudioMainloop(const std::string& applicationName) {
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_)
        throw PulseAudioError(pa_strerror(PA_ERR_INTERNAL));
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), applicationName.c_str());
    if (!context_) {
        pa_threaded_mainloop_free(mainloop_);
        throw PulseAudioError(pa_strerror(PA_ERR_INTERNAL));
    }
    pa_context_set_state_callback(context_, &signalOnStateChange, this);
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        pa_context_unref(context_);
        pa_threaded_mainloop_free(mainloop_);
        throw PulseAudioError(pa_strerror(PA_ERR_INTERNAL));
    }
    std::string failure;
    {
        Lock lock(*this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            failure = lastErrorText();
        } else {
            while (true) {
                const pa_context_state_t state = pa_context_get_state(context_);
                if (state == PA_CONTEXT_READY)
                    break;
                if (!PA_CONTEXT_IS_GOOD(state)) {
                    failure = lastErrorText();
                    break;
                }
                wait();
            }
        }
    }
    if (!failure.empty()) {
        shutDown();
        throw PulseAudioError(failure);
    }
}

PulseAudioMainloop::~PulseAudioMainloop() {
    shutDown();
}

void PulseAudioMainloop::shutDown() {
    if (!mainloop_)
        return;
    {
        Lock lock(*this);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
}

PulseAudioMainloop::Lock::Lock(const PulseAudioMainloop& loop) : mainloop_(loop.mainloop_) {
    pa_threaded_mainloop_lock(mainloop_);
}

PulseAudioMainloop::Lock::~Lock() {
    pa_threaded_mainloop_unlock(mainloop_);
}

void PulseAudioMainloop::wait() const {
    pa_threaded_mainloop_wait(mainloop_);
}

void PulseAudioMainloop::signal() const {
    pa_threaded_mainloop_signal(mainloop_, 0);
}

void PulseAudioMainloop::waitForOperation(pa_operation* operation) const {
    if (!operation)
        throw PulseAudioError(lastErrorText());
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!isConnected()) {
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
            throw PulseAudioError(lastErrorText());
        }
        wait();
    }
    // A lost connection cancels the operations it carried.
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    if (!done)
        throw PulseAudioError(lastErrorText());
}

std::string PulseAudioMainloop::lastErrorText() const {
    return pa_strerror(pa_context_errno(context_));
}

bool PulseAudioMainloop::isConnected() const {
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

PulseAudioMainloop::ServerInfo PulseAudioMainloop::serverInfo() const {
    struct Query {
        const PulseAudioMainloop* loop;
        ServerInfo info;
    } query{this, {}};
    Lock lock(*this);
    waitForOperation(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            if (info) {
                q->info.defaultSinkName = info->default_sink_name ? info->default_sink_name : "";
                q->info.defaultSourceName =
                    info->default_source_name ? info->default_source_name : "";
            }
            q->loop->signal();
        },
        &query));
    return query.info;
}

std::vector<PulseAudioMainloop::SourceInfo> PulseAudioMainloop::sources() const {
    SourceQuery query{this, {}};
    Lock lock(*this);
    waitForOperation(pa_context_get_source_info_list(context_, &collectSource, &query));
    return query.found;
}

std::optional<PulseAudioMainloop::SourceInfo>
PulseAudioMainloop::source(const std::string& name) const {
    SourceQuery query{this, {}};
    Lock lock(*this);
    waitForOperation(
        pa_context_get_source_info_by_name(context_, name.c_str(), &collectSource, &query));
    if (query.found.empty())
        return std::nullopt;
    return query.found.front();
}

} // namespace sorvel
