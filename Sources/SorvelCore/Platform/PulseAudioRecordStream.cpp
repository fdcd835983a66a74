/*
 * Opens a recording stream on a PulseAudioMainloop connection and hands its data, moves and end to
 * handlers. The constructor connects, then waits until the stream is ready, fails or times out;
 * the static callbacks run on the loop thread, record state in the object and signal that wait.
 * The mainloop lock guards the state both threads share, and the handlers run with it held, so
 * they must not block.
 */
#include "SorvelCore/Platform/Native/PulseAudioRecordStream.hpp"

#include "SorvelCore/Platform/PulseAudioError.hpp"

#include <pulse/error.h>
#include <pulse/rtclock.h>

namespace sorvel {

PulseAudioRecordStream::PulseAudioRecordStream(PulseAudioMainloop& loop, const Options& options,
                                               DataHandler onData, EndHandler onEnd,
                                               MovedHandler onMoved)
    : loop_(loop), sampleSpec_(options.sampleSpec), onData_(std::move(onData)),
      onEnd_(std::move(onEnd)), onMoved_(std::move(onMoved)) {
    PulseAudioMainloop::Lock lock(loop_);
    stream_ = pa_stream_new(loop_.context(), options.streamName.c_str(), &options.sampleSpec,
                            options.channelMap ? &*options.channelMap : nullptr);
    if (!stream_)
        throw PulseAudioError(loop_.lastErrorText());
    // The callbacks carry a raw pointer to this object, so releaseLocked() has to clear them
    // before the object goes.
    pa_stream_set_state_callback(stream_, &onStateChange, this);
    pa_stream_set_read_callback(stream_, &onRead, this);
    pa_stream_set_moved_callback(stream_, &onMovedCallback, this);
    if (options.monitoredSinkInputIndex &&
        pa_stream_set_monitor_stream(stream_, *options.monitoredSinkInputIndex) < 0) {
        // The text is copied before the release, whose own library calls may change the context's
        // last error. The release is explicit because a throwing constructor never runs the
        // destructor.
        const std::string text = loop_.lastErrorText();
        releaseLocked();
        throw PulseAudioError(text);
    }
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize =
        options.fragmentBytes > 0 ? options.fragmentBytes : static_cast<std::uint32_t>(-1);
    const char* device = options.sourceName.empty() ? nullptr : options.sourceName.c_str();
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                      (options.movable ? 0 : PA_STREAM_DONT_MOVE));
    if (pa_stream_connect_record(stream_, device, &attributes, flags) < 0) {
        const std::string text = loop_.lastErrorText();
        releaseLocked();
        throw PulseAudioError(text);
    }
    // A timer on the loop wakes the wait below, so a server that never answers cannot hold
    // the caller longer than asked.
    pa_time_event* timeout = nullptr;
    // The deadline is an absolute time in microseconds: 2.5 seconds adds 2,500,000 to the current
    // clock.
    if (options.readyTimeoutSeconds)
        timeout = pa_context_rttime_new(
            loop_.context(),
            pa_rtclock_now() + static_cast<pa_usec_t>(*options.readyTimeoutSeconds * 1e6),
            &onReadyTimeout, this);
    const auto freeTimeout = [&] {
        if (timeout)
            pa_threaded_mainloop_get_api(loop_.mainloop())->time_free(timeout);
        timeout = nullptr;
    };
    // Readiness is tested before the timeout flag, so a stream that became ready just as the timer
    // fired still counts. wait() gives up the lock, so the state is read afresh after each
    // wake-up, whatever caused it.
    while (true) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state) || readyTimedOut_) {
            const std::string text =
                PA_STREAM_IS_GOOD(state) ? pa_strerror(PA_ERR_TIMEOUT) : loop_.lastErrorText();
            freeTimeout();
            releaseLocked();
            throw PulseAudioError(text);
        }
        loop_.wait();
    }
    freeTimeout();
    // From here on a lost stream is reported through onEnd_; before this, the exception alone
    // tells the caller.
    wasReady_ = true;
    if (const pa_sample_spec* settled = pa_stream_get_sample_spec(stream_))
        sampleSpec_ = *settled;
    if (const char* connectedTo = pa_stream_get_device_name(stream_))
        deviceName_ = connectedTo;
}

PulseAudioRecordStream::~PulseAudioRecordStream() {
    disconnect();
}

void PulseAudioRecordStream::disconnect() {
    PulseAudioMainloop::Lock lock(loop_);
    releaseLocked();
}

// Needs the lock. Clearing the callbacks first keeps our own disconnect from being reported as an
// end of the stream, and because callbacks run under the same lock, none can run for this stream
// once this returns. A second call finds stream_ null and does nothing.
void PulseAudioRecordStream::releaseLocked() {
    if (!stream_)
        return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
        pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseAudioRecordStream::onRead(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseAudioRecordStream*>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t byteCount = 0;
        // An empty buffer must not be dropped, hence the return. A hole in the recording has a
        // nonzero count but null data, and the handler gets it like that.
        if (pa_stream_peek(stream, &data, &byteCount) < 0 || byteCount == 0)
            return;
        if (self->onData_)
            self->onData_(data, byteCount);
        pa_stream_drop(stream);
    }
}

void PulseAudioRecordStream::onStateChange(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseAudioRecordStream*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (!PA_STREAM_IS_GOOD(state)) {
        self->endText_ = pa_strerror(pa_context_errno(pa_stream_get_context(stream)));
        self->ended_ = true;
        if (self->wasReady_ && self->onEnd_)
            self->onEnd_(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
    }
    // Signalled for good states too, since the constructor's wait needs to see READY.
    self->loop_.signal();
}

std::string PulseAudioRecordStream::endText() const {
    PulseAudioMainloop::Lock lock(loop_);
    return endText_;
}

void PulseAudioRecordStream::onMovedCallback(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseAudioRecordStream*>(userdata);
    const char* device = pa_stream_get_device_name(stream);
    if (self->onMoved_)
        self->onMoved_(device ? device : "");
}

void PulseAudioRecordStream::onReadyTimeout(pa_mainloop_api*, pa_time_event*, const timeval*,
                                            void* userdata) {
    auto* self = static_cast<PulseAudioRecordStream*>(userdata);
    // Only flags and wakes; the waiting constructor frees the timer and the stream.
    self->readyTimedOut_ = true;
    self->loop_.signal();
}

} // namespace sorvel
