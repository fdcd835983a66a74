#pragma once

// Helpers of the system-audio and capture-engine tests: tones played as named applications into
// the private sound server, and measurements of recorded tracks.
#include "SorvelCore/CaptureEngine/CaptureStartFailure.hpp"
#include "SorvelCore/Platform/AudioFileReader.hpp"
#include "SorvelCore/Platform/Native/PulseAudioMainloop.hpp"
#include "SorvelCore/Platform/PulseAudioError.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/PulseAudioTestServer.hpp"
#include "Support/WavFile.hpp"

#include <gtest/gtest.h>
#include <pulse/introspect.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace sorvel::test {

// The kind of the start failure the action throws; none for any other error, and a test
// failure when nothing is thrown.
inline std::optional<CaptureStartFailure::Kind>
startFailureKind(const std::function<void()>& action) {
    try {
        action();
    } catch (const CaptureStartFailure& failure) {
        return failure.kind();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    ADD_FAILURE() << "no error thrown";
    return std::nullopt;
}

// A mono 48 kHz sine WAV of the given length and amplitude.
inline std::filesystem::path writeTone(const std::filesystem::path& file, double frequencyHz,
                                       double seconds, float amplitude = 0.5f) {
    auto samples = silence(48000, seconds);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequencyHz *
                                                             static_cast<double>(i) / 48000.0));
    writeFloatWav(file, 48000, {samples});
    return file;
}

// Plays a WAV into the "speakers" sink as a client whose stream carries the given
// application.id (none when empty) and application.name.
inline std::unique_ptr<ChildProcess> playAsApplication(const std::filesystem::path& wav,
                                                       const std::string& applicationID,
                                                       const std::string& applicationName) {
    std::string command = "exec paplay -d speakers --client-name='" + applicationName +
                          "' --property=application.name='" + applicationName + "'";
    if (!applicationID.empty())
        command += " --property=application.id='" + applicationID + "'";
    return std::make_unique<ChildProcess>(command + " '" + wav.string() + "' 2>/dev/null");
}

// Playback streams the server has now (as `pactl list short sink-inputs` lines).
inline int sinkInputCount() {
    const auto listing = runCommand("pactl list short sink-inputs").output;
    int lines = 0;
    for (char c : listing)
        lines += c == '\n';
    return lines;
}

// Indexes of the record streams that clients (not modules) hold, on the named source or on
// any source.
inline std::vector<std::uint32_t> clientSourceOutputs(const std::string& sourceName = {}) {
    std::string sourceIndex;
    if (!sourceName.empty()) {
        std::istringstream sources(runCommand("pactl list short sources").output);
        std::string line;
        while (std::getline(sources, line)) {
            std::istringstream fields(line);
            std::string index, name;
            fields >> index >> name;
            if (name == sourceName)
                sourceIndex = index;
        }
    }
    std::istringstream lines(runCommand("pactl list short source-outputs").output);
    std::vector<std::uint32_t> indexes;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, source, client;
        fields >> index >> source >> client;
        if (!index.empty() && client != "-" && (sourceName.empty() || source == sourceIndex))
            indexes.push_back(static_cast<std::uint32_t>(std::stoul(index)));
    }
    return indexes;
}

// Another client of the server that stays connected, as a sound settings panel does: it ends
// record streams (this pactl has no kill command), and PipeWire carries a kill out only for a
// connection that stays. Throws when the server refuses.
class OutsideClient {
public:
    void killSourceOutput(std::uint32_t index) {
        struct Result {
            PulseAudioMainloop* loop;
            int success = 0;
        } result{&loop_};
        PulseAudioMainloop::Lock lock(loop_);
        loop_.waitForOperation(pa_context_kill_source_output(
            loop_.context(), index,
            [](pa_context*, int success, void* userdata) {
                auto* r = static_cast<Result*>(userdata);
                r->success = success;
                r->loop->signal();
            },
            &result));
        if (!result.success)
            throw PulseAudioError(loop_.lastErrorText());
    }

private:
    PulseAudioMainloop loop_{"outsider"};
};

// Every frame of a track, one vector per channel; empty when it cannot be read yet.
inline std::vector<std::vector<float>> readChannels(const std::filesystem::path& file) {
    std::vector<std::vector<float>> all;
    try {
        AudioFileReader reader(file);
        std::vector<std::vector<float>> block;
        all.resize(static_cast<std::size_t>(reader.channelCount()));
        while (reader.read(block, 1 << 16) > 0)
            for (std::size_t c = 0; c < all.size(); ++c)
                all[c].insert(all[c].end(), block[c].begin(), block[c].end());
    } catch (const std::exception&) {
        return {};
    }
    return all;
}

// The amplitude of one frequency in samples[begin, end), by the Goertzel filter.
inline double toneAmplitude(const std::vector<float>& samples, double frequencyHz,
                            std::size_t begin = 0, std::size_t end = SIZE_MAX) {
    end = std::min(end, samples.size());
    if (begin >= end)
        return 0;
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequencyHz / 48000.0);
    double previous = 0, beforePrevious = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const double current = samples[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious -
                         coefficient * previous * beforePrevious;
    return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(end - begin);
}

// Unloads the module whose arguments contain the text.
inline void unloadModuleWith(PulseAudioTestServer& server, const std::string& text) {
    const auto modules = server.run({"pactl", "list", "short", "modules"});
    const auto at = modules.find(text);
    ASSERT_NE(at, std::string::npos) << modules;
    const auto lineStart = modules.rfind('\n', at) + 1;
    server.unloadModule(static_cast<std::uint32_t>(std::stoul(modules.substr(lineStart))));
}

} // namespace sorvel::test
