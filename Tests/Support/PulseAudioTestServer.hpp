#pragma once

#include "Support/TemporaryDirectory.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sorvel::test {

// A private PulseAudio daemon for one test: started in a fresh folder with a null sink
// "speakers" (48 kHz stereo, the default sink), a null sink "micfeed" (48 kHz mono) whose
// monitor feeds the default source "virtmic" (play into "micfeed" to speak into the
// microphone), and a Unix socket that PULSE_SERVER names while the object lives. The
// destructor stops the daemon by its process id and restores PULSE_SERVER.
// Every failure throws std::runtime_error, so a test without a working daemon fails.
class PulseAudioTestServer {
public:
    static constexpr const char* speakersSink = "speakers";
    static constexpr const char* microphoneFeedSink = "micfeed";
    static constexpr const char* microphoneSource = "virtmic";

    PulseAudioTestServer();
    ~PulseAudioTestServer();
    PulseAudioTestServer(const PulseAudioTestServer&) = delete;
    PulseAudioTestServer& operator=(const PulseAudioTestServer&) = delete;

    // "unix:<folder>/pulse.sock".
    const std::string& serverAddress() const { return address_; }
    const std::filesystem::path& folder() const { return folder_.path(); }

    // Runs a program (pactl, paplay, parec, ...) against this server and returns its standard
    // output; throws when it exits with an error.
    std::string run(const std::vector<std::string>& argv) const;

    // Loads a module with its arguments (each one "key=value"); returns the module index.
    std::uint32_t loadModule(const std::string& module, const std::vector<std::string>& arguments);
    void unloadModule(std::uint32_t index);

    // A source named `name` shown as `description` that plays float32le samples written to
    // the returned FIFO (module-pipe-source).
    std::filesystem::path addPipeSource(const std::string& name, const std::string& description,
                                        int rateHz, int channels);
    // A source with the given description that records silence (module-null-source).
    void addSilentSource(const std::string& name, const std::string& description, int rateHz,
                         int channels);
    // A sine-wave source (module-sine-source).
    void addSineSource(const std::string& name, int rateHz, int frequencyHz);

    // Source names the server lists, monitors included.
    std::vector<std::string> sourceNames() const;

private:
    void waitUntilReady();
    void stop();

    TemporaryDirectory folder_;
    std::string address_;
    pid_t daemon_ = -1;
    bool hadPreviousServer_ = false;
    std::string previousServer_;
};

} // namespace sorvel::test
