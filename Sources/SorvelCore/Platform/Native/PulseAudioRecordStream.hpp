#pragma once

#include "SorvelCore/Platform/Native/PulseAudioMainloop.hpp"

#include <pulse/stream.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sorvel {

// One record stream on a PulseAudioMainloop connection, delivering the source's audio in the
// requested sample format.
class PulseAudioRecordStream {
public:
    // Runs on the loop thread with the mainloop lock held, once per piece of audio the server
    // hands over (whole frames, about fragmentBytes each). bytes is null for a gap in the stream,
    // which stands for byteCount bytes of silence. Must only copy the bytes out and signal.
    using DataHandler = std::function<void(const void* bytes, std::size_t byteCount)>;
    // Runs on the loop thread with the lock held when the stream fails or is ended by the
    // server after it was ready (source removed, "Entity killed"); text is the library's.
    using EndHandler = std::function<void(const std::string& text)>;
    // Runs on the loop thread with the lock held when the server moved the stream to another
    // source (the old one went away, or someone moved it); deviceName is the new source's.
    using MovedHandler = std::function<void(const std::string& deviceName)>;

    struct Options {
        std::string streamName = "Recording";
        pa_sample_spec sampleSpec{};
        // Null: the server's default map for the channel count.
        std::optional<pa_channel_map> channelMap;
        // Source name; empty for the default source.
        std::string sourceName;
        // The server delivers audio in pieces of about this many bytes.
        std::uint32_t fragmentBytes = 0;
        // Record only this sink input (through the monitor source named above).
        std::optional<std::uint32_t> monitoredSinkInputIndex;
        // Whether the server may move the stream to another source when its source goes away;
        // when it may not, the stream ends instead.
        bool movable = true;
        // How long the constructor waits for the stream to become ready before it gives up
        // (throwing "Timeout"); none waits as long as the server takes.
        std::optional<double> readyTimeoutSeconds;
    };

    // Blocking; call without the lock. Creates the stream, connects it and waits until it is
    // ready; throws PulseAudioError with the library's text when the server refuses it (or
    // "Timeout" when Options::readyTimeoutSeconds passes first). The
    // handlers are installed before the connection and may run before the constructor returns.
    PulseAudioRecordStream(PulseAudioMainloop& loop, const Options& options, DataHandler onData,
                           EndHandler onEnd = {}, MovedHandler onMoved = {});
    // Blocking; call without the lock, never from the loop thread. Disconnects.
    ~PulseAudioRecordStream();
    PulseAudioRecordStream(const PulseAudioRecordStream&) = delete;
    PulseAudioRecordStream& operator=(const PulseAudioRecordStream&) = delete;

    // Blocking, idempotent; call without the lock. After it returns no handler runs again.
    void disconnect();

    // True once the server failed or ended the stream. Any thread, no lock.
    bool hasEnded() const { return ended_.load(); }
    // The library's text for why the stream ended (empty while it runs). Takes the lock: never
    // from a callback.
    std::string endText() const;
    // The stream's sample format as the server settled it. Lock not needed.
    const pa_sample_spec& sampleSpec() const { return sampleSpec_; }
    // The source the server connected the stream to when it became ready. A server may connect
    // it to another source than the one asked for (PipeWire's session manager falls back to the
    // default when the named source is gone). Lock not needed.
    const std::string& deviceName() const { return deviceName_; }

private:
    static void onRead(pa_stream* stream, std::size_t byteCount, void* userdata);
    static void onStateChange(pa_stream* stream, void* userdata);
    static void onMovedCallback(pa_stream* stream, void* userdata);
    static void onReadyTimeout(pa_mainloop_api* api, pa_time_event* event, const timeval* time,
                               void* userdata);
    void releaseLocked();

    PulseAudioMainloop& loop_;
    pa_stream* stream_ = nullptr;
    pa_sample_spec sampleSpec_{};
    DataHandler onData_;
    EndHandler onEnd_;
    MovedHandler onMoved_;
    std::string deviceName_;
    bool wasReady_ = false;
    bool readyTimedOut_ = false;
    // Written and read with the lock held.
    std::string endText_;
    std::atomic<bool> ended_{false};
};

} // namespace sorvel
