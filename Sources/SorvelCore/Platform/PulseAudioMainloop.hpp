#pragma once

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/sample.h>
#include <pulse/thread-mainloop.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

// One connection to the sound server: a PulseAudio threaded mainloop (its own event thread)
// and a context on it. Failures throw PulseAudioError with the library's text.
//
// Locking: every pa_* call on the context or its streams needs the mainloop lock (Lock below),
// which the loop thread also holds while it runs callbacks. The lock is recursive. Callbacks run
// on the loop thread with the lock held: they must only copy, record and signal, never block or
// wait, and they must tolerate running after a disconnect began.
class PulseAudioMainloop {
public:
    struct SourceInfo {
        std::uint32_t index = 0;
        std::string name;
        std::string description;
        // A sink's monitor (what that sink plays), not an input device.
        bool isMonitor = false;
        pa_sample_spec sampleSpec{};
        pa_channel_map channelMap{};
    };

    struct ServerInfo {
        std::string defaultSinkName;
        std::string defaultSourceName;
    };

    // Blocking; call without the lock. Starts the loop thread and connects to the server that
    // PULSE_SERVER names (or the user's default one) without ever starting a server. Returns
    // once connected; throws when the server is unreachable or refuses the client.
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

private:
    void shutDown();

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

} // namespace sorvel
