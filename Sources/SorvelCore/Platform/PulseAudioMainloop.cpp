/*
 * Turns libpulse's callback-driven interface into blocking calls on one server connection. A query
 * takes the lock, starts an operation with a struct on its own stack as userdata and sleeps in
 * waitForOperation(); on the loop thread a callback copies the server's data into that struct and
 * signals. Sink inputs get a second pass, in which withOwners() asks the owning clients for
 * missing properties. The two watch methods share one subscription, whose events
 * onSubscriptionEvent() passes to the stored handlers. The mainloop lock guards the context, the
 * handlers and the query structs.
 */
#include "SorvelCore/Platform/Native/PulseAudioMainloop.hpp"

#include "SorvelCore/Platform/PulseAudioError.hpp"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>

#include <cstdlib>

namespace sorvel {

namespace {

// How long connecting may wait for the server's answer. A server that accepts the connection but
// never answers (PipeWire's pulse server while its session manager is stuck) would otherwise hold
// the caller until the library gives up after 30 s.
constexpr pa_usec_t connectTimeoutMicroseconds = 10 * PA_USEC_PER_SEC;

// Passes on no state: the woken thread reads the context's state again. This is also how a lost
// connection ends a pending waitForOperation().
void signalOnStateChange(pa_context*, void* userdata) {
    static_cast<const PulseAudioMainloop*>(userdata)->signal();
}

// Lives on the constructor's stack and is reached from the loop thread through the timer's
// userdata, so it must outlive the timer.
struct ConnectDeadline {
    const PulseAudioMainloop* loop;
    bool passed = false;
};

void onConnectDeadline(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
    auto* deadline = static_cast<ConnectDeadline*>(userdata);
    // The flag is set before the signal, because the constructor tests it as soon as it wakes.
    deadline->passed = true;
    deadline->loop->signal();
}

// Copies everything out, since the library's struct and its strings are valid only while the
// callback runs. Null strings become empty ones.
PulseAudioMainloop::SourceInfo sourceInfoFrom(const pa_source_info& info) {
    PulseAudioMainloop::SourceInfo source;
    source.index = info.index;
    source.name = info.name ? info.name : "";
    source.description = info.description ? info.description : "";
    source.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
    source.sampleRate = info.sample_spec.rate;
    source.channelCount = info.sample_spec.channels;
    // Only the first channel_map.channels entries of the fixed-size map count: a stereo source
    // adds two positions.
    for (unsigned i = 0; i < info.channel_map.channels; ++i)
        source.channelPositions.push_back(info.channel_map.map[i]);
    return source;
}

// What a source-info query collects; the callback runs on the loop thread.
struct SourceQuery {
    const PulseAudioMainloop* loop;
    std::vector<PulseAudioMainloop::SourceInfo> found;
};

// The library calls this once per source with endOfList 0, then a last time without info:
// endOfList is positive after a complete list and negative on an error such as an unknown name.
// Both endings only signal, so a lookup that finds nothing leaves the list empty rather than
// throwing.
void collectSource(pa_context*, const pa_source_info* info, int endOfList, void* userdata) {
    auto* query = static_cast<SourceQuery*>(userdata);
    if (endOfList == 0 && info)
        query->found.push_back(sourceInfoFrom(*info));
    else
        query->loop->signal();
}

PulseAudioMainloop::SinkInfo sinkInfoFrom(const pa_sink_info& info) {
    PulseAudioMainloop::SinkInfo sink;
    sink.index = info.index;
    sink.name = info.name ? info.name : "";
    sink.monitorSourceName = info.monitor_source_name ? info.monitor_source_name : "";
    return sink;
}

// A missing list, a missing key and a value that is not text all come back as an empty string,
// which lacksOwnerProperties() later reads as a gap.
std::string property(const pa_proplist* properties, const char* key) {
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? value : "";
}

// The whole text must be a number: "1234" gives 1234, while "12a" stops strtol at the "a" and
// gives none. An empty text is never parsed, so end stays null and the result is none as well.
std::optional<long> processIDProperty(const pa_proplist* properties) {
    const std::string pid = property(properties, PA_PROP_APPLICATION_PROCESS_ID);
    char* end = nullptr;
    const long value = pid.empty() ? 0 : std::strtol(pid.c_str(), &end, 10);
    if (!pid.empty() && end && *end == '\0')
        return value;
    return std::nullopt;
}

// A playback stream and the client that owns it (PA_INVALID_INDEX for none).
struct SinkInputFound {
    PulseAudioMainloop::SinkInputInfo info;
    std::uint32_t clientIndex = PA_INVALID_INDEX;
};

// Takes only what the stream says about itself. The client's index is kept for withOwners(),
// because a callback on the loop thread cannot wait for another query.
SinkInputFound sinkInputInfoFrom(const pa_sink_input_info& info) {
    SinkInputFound found;
    auto& input = found.info;
    found.clientIndex = info.client;
    input.index = info.index;
    input.sinkIndex = info.sink;
    input.applicationID = property(info.proplist, PA_PROP_APPLICATION_ID);
    input.applicationName = property(info.proplist, PA_PROP_APPLICATION_NAME);
    input.processBinary = property(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    input.processID = processIDProperty(info.proplist);
    input.sampleRate = info.sample_spec.rate;
    input.channelCount = info.sample_spec.channels;
    for (unsigned i = 0; i < info.channel_map.channels; ++i)
        input.channelPositions.push_back(info.channel_map.map[i]);
    input.corked = info.corked != 0;
    return found;
}

// One gap is enough to ask the client: a stream with all three names but no process ID still
// counts as lacking.
bool lacksOwnerProperties(const PulseAudioMainloop::SinkInputInfo& input) {
    return input.applicationID.empty() || input.applicationName.empty() ||
           input.processBinary.empty() || !input.processID;
}

// Callbacks fill found on the loop thread; the caller reads it once waitForOperation() has
// returned.
template <typename Info> struct ListQuery {
    const PulseAudioMainloop* loop;
    std::vector<Info> found;
};

// The cast has to name the exact ListQuery type that sink() passes as userdata, since void* hides
// a mismatch from the compiler. The same holds for collectSinkInput() and its SinkInputFound list.
void collectSink(pa_context*, const pa_sink_info* info, int endOfList, void* userdata) {
    auto* query = static_cast<ListQuery<PulseAudioMainloop::SinkInfo>*>(userdata);
    if (endOfList == 0 && info)
        query->found.push_back(sinkInfoFrom(*info));
    else
        query->loop->signal();
}

void collectSinkInput(pa_context*, const pa_sink_input_info* info, int endOfList, void* userdata) {
    auto* query = static_cast<ListQuery<SinkInputFound>*>(userdata);
    if (endOfList == 0 && info)
        query->found.push_back(sinkInputInfoFrom(*info));
    else
        query->loop->signal();
}

// The owner properties a client sets on itself; the callback runs on the loop thread.
struct ClientQuery {
    const PulseAudioMainloop* loop;
    bool found = false;
    PulseAudioMainloop::SinkInputInfo owner;
};

// Sets only the four owner fields of the borrowed SinkInputInfo; its index, format and other
// fields keep their defaults and say nothing about a stream.
void collectClient(pa_context*, const pa_client_info* info, int endOfList, void* userdata) {
    auto* query = static_cast<ClientQuery*>(userdata);
    if (endOfList == 0 && info) {
        query->found = true;
        query->owner.applicationID = property(info->proplist, PA_PROP_APPLICATION_ID);
        query->owner.applicationName = property(info->proplist, PA_PROP_APPLICATION_NAME);
        query->owner.processBinary = property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
        query->owner.processID = processIDProperty(info->proplist);
    } else {
        query->loop->signal();
    }
}

// Takes the list by value so that its front element can be moved out instead of copied.
template <typename Info> std::optional<Info> first(std::vector<Info> found) {
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

// Lock held: the streams found, each completed from its client where it names no owner.
std::vector<PulseAudioMainloop::SinkInputInfo>
withOwners(const PulseAudioMainloop& loop, const std::vector<SinkInputFound>& found) {
    std::vector<PulseAudioMainloop::SinkInputInfo> inputs;
    for (const auto& [input, clientIndex] : found) {
        inputs.push_back(input);
        // This reference is good for one pass only, as the next push_back may move the elements.
        auto& completed = inputs.back();
        // Skipping streams that have no client or no gap saves a round trip to the server for each
        // of them.
        if (clientIndex == PA_INVALID_INDEX || !lacksOwnerProperties(completed))
            continue;
        ClientQuery client{&loop, false, {}};
        try {
            loop.waitForOperation(
                pa_context_get_client_info(loop.context(), clientIndex, &collectClient, &client));
        } catch (const PulseAudioError&) {
            // The client left meanwhile; its stream goes with it, and is reported as it was.
            if (!loop.isConnected())
                throw;
            continue;
        }
        // Only gaps are filled, so the stream's own values win: a stream named "Player" without a
        // binary keeps that name and takes just the binary from its client. If the client reported
        // nothing, owner is empty and the copies change nothing.
        const auto& owner = client.owner;
        if (completed.applicationID.empty())
            completed.applicationID = owner.applicationID;
        if (completed.applicationName.empty())
            completed.applicationName = owner.applicationName;
        if (completed.processBinary.empty())
            completed.processBinary = owner.processBinary;
        if (!completed.processID)
            completed.processID = owner.processID;
    }
    return inputs;
}

} // namespace

// A constructor that throws never runs the destructor, so each failure path here releases what has
// been created so far.
PulseAudioMainloop::PulseAudioMainloop(const std::string& applicationName) {
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_)
        throw PulseAudioError(pa_strerror(PA_ERR_INTERNAL));
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), applicationName.c_str());
    if (!context_) {
        pa_threaded_mainloop_free(mainloop_);
        throw PulseAudioError(pa_strerror(PA_ERR_INTERNAL));
    }
    // Set before the loop thread starts, so it needs no lock yet and no state change can be
    // missed.
    pa_context_set_state_callback(context_, &signalOnStateChange, this);
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        pa_context_unref(context_);
        pa_threaded_mainloop_free(mainloop_);
        throw PulseAudioError(pa_strerror(PA_ERR_INTERNAL));
    }
    // Kept until the Lock below is gone and thrown after that: shutDown() stops the loop thread,
    // which must not happen with the lock held, and it clears the context that lastErrorText()
    // reads.
    std::string failure;
    {
        Lock lock(*this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            failure = lastErrorText();
        } else {
            ConnectDeadline deadline{this};
            // The time is absolute on the library's clock: now plus 10 × 1,000,000 microseconds.
            // The timer wakes the wait() below even when the server sends nothing at all.
            pa_time_event* timer =
                pa_context_rttime_new(context_, pa_rtclock_now() + connectTimeoutMicroseconds,
                                      &onConnectDeadline, &deadline);
            // The state is read before the first wait() and after each wake-up, because a signal
            // does not tell which callback sent it. Readiness is tested ahead of the deadline, so
            // a connection that is ready when the timer fires still counts as a success.
            while (true) {
                const pa_context_state_t state = pa_context_get_state(context_);
                if (state == PA_CONTEXT_READY)
                    break;
                // Failed or terminated; the steps on the way to ready count as good and keep the
                // loop waiting.
                if (!PA_CONTEXT_IS_GOOD(state)) {
                    failure = lastErrorText();
                    break;
                }
                if (deadline.passed) {
                    failure = pa_strerror(PA_ERR_TIMEOUT);
                    break;
                }
                wait();
            }
            // Freed while the lock is still held, so the timer callback cannot run once deadline
            // has gone out of scope.
            if (timer)
                pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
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

// Serves the destructor and a constructor whose connection failed. The callbacks and handlers are
// cleared before the disconnect, so the state change it causes calls nothing back into this
// object.
void PulseAudioMainloop::shutDown() {
    if (!mainloop_)
        return;
    {
        Lock lock(*this);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        sinkInputHandler_ = nullptr;
        sourceHandler_ = nullptr;
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    // Stopping joins the loop thread, which may need the lock to finish its last round, so this
    // stands outside the Lock's scope. The mainloop can be freed only after that.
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

// A wake-up may be meant for another waiter, so callers loop and test their own condition again.
void PulseAudioMainloop::wait() const {
    pa_threaded_mainloop_wait(mainloop_);
}

void PulseAudioMainloop::signal() const {
    // With 0 the loop thread carries on without waiting for the woken thread to accept the signal.
    pa_threaded_mainloop_signal(mainloop_, 0);
}

// Takes over the caller's reference to the operation and drops it whether it returns or throws. A
// callback signals while the loop thread still holds the lock, so the waiter resumes only after
// the library has marked the operation as done.
void PulseAudioMainloop::waitForOperation(pa_operation* operation) const {
    if (!operation)
        throw PulseAudioError(lastErrorText());
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!isConnected()) {
            // Cancelling keeps the callback from running later and writing into the caller's stack
            // struct, which is gone once the exception leaves it.
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
            throw PulseAudioError(lastErrorText());
        }
        wait();
    }
    // A lost connection cancels the operations it carried.
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    // The state has to be read first, since this may free the operation.
    pa_operation_unref(operation);
    if (!done)
        throw PulseAudioError(lastErrorText());
}

std::string PulseAudioMainloop::lastErrorText() const {
    return pa_strerror(pa_context_errno(context_));
}

// Also false while the connection is still being set up, so waitForOperation() is usable only
// after the constructor has seen the ready state.
bool PulseAudioMainloop::isConnected() const {
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

PulseAudioMainloop::ServerInfo PulseAudioMainloop::serverInfo() const {
    // The lambda below must convert to a plain C function pointer and so cannot capture; the
    // struct carries what it needs through userdata.
    struct Query {
        const PulseAudioMainloop* loop;
        ServerInfo info;
    } query{this, {}};
    Lock lock(*this);
    waitForOperation(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            // Without info the names stay empty, but the signal is still sent, or the caller would
            // not wake.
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
    // The server answers an unknown name with an error, which collectSource() turns into an empty
    // list.
    if (query.found.empty())
        return std::nullopt;
    return query.found.front();
}

std::optional<PulseAudioMainloop::SinkInfo>
PulseAudioMainloop::sink(const std::string& name) const {
    ListQuery<SinkInfo> query{this, {}};
    Lock lock(*this);
    waitForOperation(
        pa_context_get_sink_info_by_name(context_, name.c_str(), &collectSink, &query));
    return first(std::move(query.found));
}

std::optional<PulseAudioMainloop::SinkInfo> PulseAudioMainloop::sink(std::uint32_t index) const {
    ListQuery<SinkInfo> query{this, {}};
    Lock lock(*this);
    waitForOperation(pa_context_get_sink_info_by_index(context_, index, &collectSink, &query));
    return first(std::move(query.found));
}

std::vector<PulseAudioMainloop::SinkInputInfo> PulseAudioMainloop::sinkInputs() const {
    ListQuery<SinkInputFound> query{this, {}};
    Lock lock(*this);
    waitForOperation(pa_context_get_sink_input_info_list(context_, &collectSinkInput, &query));
    // wait() releases the lock during each client query, so streams may come or go on the server
    // meanwhile; the result describes those of the first answer.
    return withOwners(*this, query.found);
}

std::optional<PulseAudioMainloop::SinkInputInfo>
PulseAudioMainloop::sinkInput(std::uint32_t index) const {
    ListQuery<SinkInputFound> query{this, {}};
    Lock lock(*this);
    waitForOperation(pa_context_get_sink_input_info(context_, index, &collectSinkInput, &query));
    // The list holds at most one stream here, so at most one client query follows.
    return first(withOwners(*this, query.found));
}

void PulseAudioMainloop::watchSinkInputs(SinkInputEventHandler handler) {
    Lock lock(*this);
    // The loop thread holds the lock while it runs a handler, so no call to the old one can be in
    // progress during this swap.
    sinkInputHandler_ = std::move(handler);
    subscribeLocked();
}

void PulseAudioMainloop::watchSources(std::function<void()> handler) {
    Lock lock(*this);
    sourceHandler_ = std::move(handler);
    subscribeLocked();
}

void PulseAudioMainloop::subscribeLocked() {
    // One subscription per connection: it asks for what either handler wants.
    unsigned mask = PA_SUBSCRIPTION_MASK_NULL;
    // The new mask replaces the one the server had. Both handlers give 0x4 | 0x2 = 0x6; clearing
    // the sink-input handler later sends 0x2 and leaves the source events running.
    if (sinkInputHandler_)
        mask |= PA_SUBSCRIPTION_MASK_SINK_INPUT;
    if (sourceHandler_)
        mask |= PA_SUBSCRIPTION_MASK_SOURCE;
    // Installed ahead of the subscription, so that the first event already finds it.
    pa_context_set_subscribe_callback(
        context_, mask != PA_SUBSCRIPTION_MASK_NULL ? &onSubscriptionEvent : nullptr, this);
    waitForOperation(pa_context_subscribe(
        context_, static_cast<pa_subscription_mask_t>(mask),
        [](pa_context*, int, void* userdata) {
            static_cast<const PulseAudioMainloop*>(userdata)->signal();
        },
        this));
}

void PulseAudioMainloop::onSubscriptionEvent(pa_context*, pa_subscription_event_type_t type,
                                             std::uint32_t index, void* userdata) {
    auto* self = static_cast<PulseAudioMainloop*>(userdata);
    // One number holds both parts: 0x12 has facility 0x2, a sink input, and kind 0x10, a change.
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        // The handler learns neither kind nor index, only that something about the sources
        // changed. As it runs on the loop thread, a fresh sources() query has to be made from
        // another thread.
        if (self->sourceHandler_)
            self->sourceHandler_();
        return;
    }
    // The handler can be empty here: the callback stays installed while only sources are watched,
    // and an event sent under an earlier mask may still arrive.
    if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT || !self->sinkInputHandler_)
        return;
    switch (kind) {
    case PA_SUBSCRIPTION_EVENT_NEW:
        self->sinkInputHandler_(SinkInputEvent::appeared, index);
        break;
    case PA_SUBSCRIPTION_EVENT_CHANGE:
        self->sinkInputHandler_(SinkInputEvent::changed, index);
        break;
    case PA_SUBSCRIPTION_EVENT_REMOVE:
        self->sinkInputHandler_(SinkInputEvent::removed, index);
        break;
    default:
        break;
    }
}

} // namespace sorvel
