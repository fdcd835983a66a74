#pragma once

#include "SorvelCore/Platform/SinkInputInfo.hpp"
#include "SorvelCore/Platform/SourceInfo.hpp"

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/sample.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

// Internal to the core: only its sources include this header, which names libpulse types.
//
// One connection to the sound server: a PulseAudio threaded mainloop (its own event thread)
// and a context on it. Failures throw PulseAudioError with the library's text.
//
// Locking: every pa_* call on the context or its streams needs the mainloop lock (Lock below),
// which the loop thread also holds while it runs callbacks. The lock is recursive. Callbacks run
// on the loop thread with the lock held: they must only copy, record and signal, never block or
// wait, and they must tolerate running after a disconnect began.
class PulseAudioMainloop {
public:
    using SourceInfo = sorvel::SourceInfo;

    struct SinkInfo {
        std::uint32_t index = 0;
        std::string name;
        // The source that records what this sink plays.
        std::string monitorSourceName;
    };

    using SinkInputInfo = sorvel::SinkInputInfo;

    enum class SinkInputEvent { appeared, changed, removed };
    // Runs on the loop thread with the lock held: copy, record, signal only.
    using SinkInputEventHandler = std::function<void(SinkInputEvent event, std::uint32_t index)>;

    struct ServerInfo {
        std::string defaultSinkName;
        std::string defaultSourceName;
    };

    // Blocking; call without the lock. Starts the loop thread and connects to the server that
    // PULSE_SERVER names (or the user's default one) without ever starting a server. Returns
    // once connected; throws when the server is unreachable or refuses the client, and
    // "Timeout" when it has not answered within 10 s.
    explicit PulseAudioMainloop(const std::string& applicationName);
    // Blocking; call without the lock and never from the loop thread. Disconnects and stops
    // the loop thread. Streams of this connection must be gone first.
    ~PulseAudioMainloop();
    PulseAudioMainloop(const PulseAudioMainloop&) = delete;
    PulseAudioMainloop& operator=(const PulseAudioMainloop&) = delete;

    // Holds the mainloop lock for its lifetime. Never take it inside a callback (the loop
    // thread already holds it).
    class Lock {
    public:
        explicit Lock(const PulseAudioMainloop& loop);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

    // --- Lock held by the caller ---
    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }
    // Releases the lock until a callback calls signal(), then takes it again. Loop thread: never.
    void wait() const;
    // Wakes every wait(); callbacks call it (the lock is held there).
    void signal() const;
    // Waits until the operation is done and releases it; throws (with the operation cancelled)
    // when the connection is lost meanwhile, and for a null operation (the call that should have
    // created it failed). Loop thread: never.
    void waitForOperation(pa_operation* operation) const;
    // The context's last error as the library words it.
    std::string lastErrorText() const;
    // Whether the connection still stands (false after the server went away).
    bool isConnected() const;

    // --- Blocking queries: take the lock themselves (the caller may hold it); loop thread: never
    ServerInfo serverInfo() const;
    // Every source the server has, monitors included, in the server's order.
    std::vector<SourceInfo> sources() const;
    // One source by name ("@DEFAULT_SOURCE@" names the default); empty when there is none.
    std::optional<SourceInfo> source(const std::string& name) const;
    // One sink by name ("@DEFAULT_SINK@" names the default) or index; empty when there is none.
    std::optional<SinkInfo> sink(const std::string& name) const;
    std::optional<SinkInfo> sink(std::uint32_t index) const;
    // Every playback stream the server has, in the server's order. Owner properties a stream
    // lacks are read from its client (one more query per such stream).
    std::vector<SinkInputInfo> sinkInputs() const;
    std::optional<SinkInputInfo> sinkInput(std::uint32_t index) const;
    // Reports every playback stream that appears, changes or goes away from now on; an empty
    // handler ends the reports. After it returns, the previous handler is never called again.
    void watchSinkInputs(SinkInputEventHandler handler);
    // Reports every source (input device or monitor) that appears, changes (its description,
    // its state) or goes away from now on, as watchSinkInputs does.
    void watchSources(std::function<void()> handler);

private:
    void shutDown();
    // Subscribes to the events the handlers want; the lock is held.
    void subscribeLocked();
    static void onSubscriptionEvent(pa_context* context, pa_subscription_event_type_t type,
                                    std::uint32_t index, void* userdata);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    // Touched with the lock held only.
    SinkInputEventHandler sinkInputHandler_;
    std::function<void()> sourceHandler_;
};

} // namespace sorvel
