#pragma once

#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sorvel::test {

// A private sound server speaking the PulseAudio protocol, for one test: either the PulseAudio
// daemon or a PipeWire stack (pipewire, wireplumber and pipewire-pulse on a session bus of
// their own), each started in a fresh folder that is its runtime folder. Both offer a null sink
// "speakers" (48 kHz stereo, the default sink), a null sink "micfeed" (48 kHz mono) whose
// monitor feeds the default source "virtmic" (play into "micfeed" to speak into the
// microphone), and a socket that PULSE_SERVER names while the object lives (PipeWire's own
// tools find the stack through PIPEWIRE_RUNTIME_DIR, also set meanwhile). The destructor stops
// every process by its id and restores both variables.
// Every failure throws std::runtime_error, so a test without a working server fails.
class PulseAudioTestServer {
public:
    enum class Kind { pulseAudio, pipeWire };

    static constexpr const char* speakersSink = "speakers";
    static constexpr const char* microphoneFeedSink = "micfeed";
    static constexpr const char* microphoneSource = "virtmic";

    // The kind SORVEL_TEST_SOUND_SERVER names: "pipewire", or "pulseaudio" (also when unset).
    // Any other value throws, so a misspelt run cannot quietly test the other server.
    static Kind kindFromEnvironment();

    explicit PulseAudioTestServer(Kind kind = kindFromEnvironment());
    ~PulseAudioTestServer();
    PulseAudioTestServer(const PulseAudioTestServer&) = delete;
    PulseAudioTestServer& operator=(const PulseAudioTestServer&) = delete;

    Kind kind() const { return kind_; }
    // "unix:<folder>/…": the server's native-protocol socket.
    const std::string& serverAddress() const { return address_; }
    const std::filesystem::path& folder() const { return folder_.path(); }

    // Runs a program (pactl, paplay, pw-cli, ...) against this server and returns its standard
    // output; throws when it exits with an error, with what it wrote to standard error.
    std::string run(const std::vector<std::string>& argv) const;

    // Loads a module with its arguments (each one "key=value"); returns the module index.
    // PipeWire creates a module's devices shortly after answering: wait for them (waitForSink,
    // waitForSource) before using them.
    std::uint32_t loadModule(const std::string& module, const std::vector<std::string>& arguments);
    // Returns once the server lists neither the module nor any sink or source it owned (PipeWire
    // answers the unload before its devices are gone); throws when they stay. A refusal while
    // the module is still listed is tried again, and thrown the third time.
    void unloadModule(std::uint32_t index);
    // Every loaded module of that name (module-null-sink, ...).
    void unloadModulesNamed(const std::string& name);
    // Indices of the loaded modules of that name, or of all modules when it is empty.
    std::vector<std::uint32_t> moduleIndices(const std::string& name = {}) const;
    // A null sink with the given layout, listed by the server when this returns.
    std::uint32_t addNullSink(const std::string& name, int rateHz, int channels);

    // Wait (up to 10 s) until the server lists a sink or source of that name; throw otherwise.
    void waitForSink(const std::string& name) const;
    void waitForSource(const std::string& name) const;

    // Makes a change through `change`, then waits until `settled` holds, looking again whenever
    // the server reports that a device, stream or module appeared, changed or went away (and
    // once a second besides); returns whether it held within the timeout. The server's reports
    // are subscribed to before the change, so none that it causes is missed.
    bool changeAndWaitUntil(const std::function<void()>& change,
                            const std::function<bool()>& settled,
                            std::chrono::milliseconds timeout = std::chrono::seconds(90)) const;

    // Stops the PulseAudio daemon, or PipeWire's session manager, until resumed (or the server
    // stops), as on a machine too busy to serve anyone: the socket takes new connections but
    // they are never answered (PipeWire's pulse server waits for its session manager to let a
    // client in). Connections made before keep working on PipeWire; no new stream is ever
    // linked there, nor answered by the daemon.
    void stall();
    void resume();

    // A source named `name` shown as `description` that plays the float32le samples written to
    // the returned FIFO (module-pipe-source; both servers keep its rate and channel count).
    // Nothing written: the source exists and delivers nothing (listing tests).
    std::filesystem::path addPipeSource(const std::string& name, const std::string& description,
                                        int rateHz, int channels);

    // Sink and source names the server lists now, monitors included.
    std::vector<std::string> sinkNames() const;
    std::vector<std::string> sourceNames() const;
    // Names of the sinks and sources the module of that index owns now.
    std::vector<std::string> devicesOwnedBy(std::uint32_t moduleIndex) const;

private:
    void startPulseAudio();
    void startPipeWire();
    void waitUntilReady(const std::string& serverNameMark);
    void configurePipeWire();
    void waitForName(const char* what, const std::string& name) const;
    std::vector<std::pair<std::string, std::string>> environment() const;
    bool daemonExited();
    void stop();

    Kind kind_;
    TemporaryDirectory folder_;
    std::string address_;
    pid_t daemon_ = -1;
    // The PipeWire stack, in start order; stopped in reverse.
    std::vector<std::unique_ptr<ChildProcess>> stack_;
    // The session manager's process in stack_, and whether it (or the daemon) is stopped now.
    ChildProcess* sessionManager_ = nullptr;
    bool stalled_ = false;
    bool hadPreviousServer_ = false;
    std::string previousServer_;
    bool hadPreviousRuntime_ = false;
    std::string previousRuntime_;
};

} // namespace sorvel::test
