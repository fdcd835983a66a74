// CPU cost of a whole two-track meeting recording through the capture engine (microphone and
// whole-system audio, anchors, manifest), as a share of one core over 60 s of real time
// (--seconds N to change). The budget is 3 % of one core.
//
// It also shows that audio threads never wait for disk bookkeeping: for a few seconds the
// process-wide manifest queue is held busy (as a slow disk would), while the first microphone
// buffer's anchor job waits on it; both tracks must keep growing at full speed meanwhile.
//
// Without PULSE_SERVER in the environment, a private PulseAudio daemon is started in a
// temporary folder (a sine source as the microphone, a sine playing into the default output)
// and stopped at the end.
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
    {
        std::unique_ptr<sorvel::bench::PrivateSoundServer> server;
        if (!std::getenv("PULSE_SERVER"))
            server = std::make_unique<sorvel::bench::PrivateSoundServer>(
                dir,
                "load-module module-null-sink sink_name=speakers rate=48000 channels=2\n"
                "set-default-sink speakers\n"
                "load-module module-sine sink=speakers frequency=700\n"
                "load-module module-sine-source source_name=benchmic rate=48000 frequency=300\n"
                "set-default-source benchmic\n");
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
            std::this_thread::sleep_for(std::chrono::duration<double>(blockedSeconds - 0.1));
            const double blockedFor =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - blockStart)
                    .count();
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
                        stopped.manifest.micFirstBufferTime &&
                                stopped.manifest.systemFirstBufferTime
                            ? "both stored"
                            : "MISSING");
            std::printf("  while the manifest queue was blocked for %.1f s: %.2f s system audio, "
                        "%.2f s microphone audio on disk (%s)\n",
                        blockedFor, systemDuringBlock, micDuringBlock,
                        systemDuringBlock > blockedFor - 0.3 && micDuringBlock > blockedFor - 1.0
                            ? "audio did not wait"
                            : "AUDIO WAITED");
        } catch (const std::exception& error) {
            std::fprintf(stderr, "capture engine: %s\n", error.what());
            status = 1;
        }
    }
    std::filesystem::remove_all(dir);
    return status;
}
