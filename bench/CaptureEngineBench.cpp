// CPU cost of a whole two-track meeting recording through the capture engine (microphone and
// whole-system audio, anchors, manifest), as a share of one core over 60 s of real time
// (--seconds N to change). The budget is 3 % of one core.
//
// It also shows that audio threads never wait for disk bookkeeping: for a few seconds the
// process-wide manifest queue is held busy (as a slow disk would), while the first microphone
// buffer's anchor job waits on it; both tracks must keep growing at full speed meanwhile.
//
// Without PULSE_SERVER in the environment it runs twice, on a private PulseAudio daemon and on a
// private PipeWire stack, each started in a temporary folder (a tone heard by the default input,
// a tone playing into the default output) and stopped at the end.
#include "BenchSupport.hpp"
#include "SorvelCore/CaptureEngine/CAFTrackWriter.hpp"
#include "SorvelCore/CaptureEngine/CaptureEngine.hpp"
#include "SorvelCore/CaptureEngine/SessionStore.hpp"
#include "SorvelCore/Contracts/FakeIdleSleepPreventer.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Contracts/SystemIDGenerator.hpp"
#include "SorvelCore/Support/SerialExecutor.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Seconds of audio in a track file as it is on disk now.
double trackSeconds(const std::filesystem::path& track, double bytesPerSecond) {
    std::error_code error;
    const auto size = std::filesystem::file_size(track, error);
    if (error || static_cast<std::int64_t>(size) <= sorvel::CAFTrackWriter::audioDataOffset)
        return 0;
    return static_cast<double>(static_cast<std::int64_t>(size) -
                               sorvel::CAFTrackWriter::audioDataOffset) /
           bytesPerSecond;
}

} // namespace

// One recording on the server PULSE_SERVER names; prints its figures. Returns 0 when it ran.
int recordOnce(const std::filesystem::path& dir, double seconds, const char* serverName) {
    int status = 0;
    std::printf("%s:\n", serverName);
    try {
        sorvel::CaptureEngine engine(
            sorvel::SessionStore(dir / "recordings"), std::make_shared<sorvel::SystemClock>(),
            std::make_shared<sorvel::SystemIDGenerator>(),
            std::make_shared<sorvel::FakeIdleSleepPreventer>(), {}, [](const std::string&) {});

        // Disk bookkeeping held up for 3 s from the start of the recording.
        static constexpr double blockedSeconds = 3;
        const double before = sorvel::bench::processCPUSeconds();
        const auto session = engine.start(sorvel::CaptureScope::allSystemAudio(), std::nullopt);
        const double micBytesPerSecond =
            sorvel::SessionStore(dir / "recordings").loadManifest(session).sampleRate * 4;
        sorvel::SessionStore::manifestQueue().async(
            [] { std::this_thread::sleep_for(std::chrono::duration<double>(blockedSeconds)); });
        const auto blockStart = std::chrono::steady_clock::now();
        const auto sinceBlockStart = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - blockStart)
                .count();
        };
        // A server may take a second or two to deliver the first microphone audio (PulseAudio
        // does); from then on the track must keep up although its anchor job waits.
        double micFirstAudioAt = -1;
        while (sinceBlockStart() < blockedSeconds - 0.1) {
            if (micFirstAudioAt < 0 && trackSeconds(session / "mic.caf", micBytesPerSecond) > 0)
                micFirstAudioAt = sinceBlockStart();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const double blockedFor = sinceBlockStart();
        const double systemDuringBlock = trackSeconds(session / "system.caf", 48000.0 * 8);
        const double micDuringBlock = trackSeconds(session / "mic.caf", micBytesPerSecond);

        std::this_thread::sleep_for(
            std::chrono::duration<double>(std::max(0.0, seconds - blockedFor)));
        const auto stopped = engine.stop(false);
        const double cpu = sorvel::bench::processCPUSeconds() - before;
        const double share = 100.0 * cpu / seconds;
        std::printf("two-track recording (engine, both captures, anchors) %8.4f s CPU for "
                    "%5.1f s = %6.3f %% of one core (%s)\n",
                    cpu, seconds, share, share < 3.0 ? "within 3 %" : "OVER 3 %");
        std::printf("  recorded %.1f s mic, %.1f s system; anchors %s\n",
                    trackSeconds(session / "mic.caf", micBytesPerSecond),
                    trackSeconds(session / "system.caf", 48000.0 * 8),
                    stopped.manifest.micFirstBufferTime && stopped.manifest.systemFirstBufferTime
                        ? "both stored"
                        : "MISSING");
        const double micWindow = micFirstAudioAt < 0 ? 0 : blockedFor - micFirstAudioAt;
        std::printf("  while the manifest queue was blocked for %.1f s: %.2f s system audio, "
                    "%.2f s microphone audio on disk in the %.2f s after its first buffer (%s)\n",
                    blockedFor, systemDuringBlock, micDuringBlock, micWindow,
                    micFirstAudioAt >= 0 && systemDuringBlock > blockedFor - 0.3 &&
                            micDuringBlock > micWindow - 0.3
                        ? "audio did not wait"
                        : "AUDIO WAITED");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "capture engine: %s\n", error.what());
        status = 1;
    }
    return status;
}

int main(int argc, char** argv) {
    double seconds = 60;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds")
            seconds = std::atof(argv[i + 1]);

    char pattern[] = "/tmp/capture-engine-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 2;
    const std::filesystem::path dir = pattern;
    int status = 0;
    if (std::getenv("PULSE_SERVER")) {
        status = recordOnce(dir, seconds, "the sound server PULSE_SERVER names");
    } else {
        using Server = sorvel::bench::PrivateSoundServer;
        for (const auto kind : {Server::Kind::pulseAudio, Server::Kind::pipeWire}) {
            const auto serverDir = dir / Server::name(kind);
            std::filesystem::create_directories(serverDir);
            try {
                Server server(serverDir, kind, seconds);
                status |= recordOnce(serverDir, seconds, Server::name(kind));
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s: %s\n", Server::name(kind), error.what());
                status = 1;
            }
        }
    }
    std::filesystem::remove_all(dir);
    return status;
}
