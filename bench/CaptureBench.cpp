// CPU cost of recording the microphone track, as a share of one core:
//   1. the CAF writer alone, appending 60 s of 48 kHz mono float in 4096-frame buffers;
//   2. the whole microphone path (sound-server stream, capture thread, writer, level meter)
//      recording the default source in real time for 60 s (--seconds N to change).
// The budget is 1 % of one core. Without PULSE_SERVER in the environment, the path runs on a
// private PulseAudio daemon and on a private PipeWire stack in turn, each hearing a tone.
#include "BenchSupport.hpp"
#include "SorvelCore/CaptureEngine/CAFTrackWriter.hpp"
#include "SorvelCore/CaptureEngine/MicrophoneCapture.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void report(const char* what, double cpuSeconds, double audioSeconds) {
    const double share = 100.0 * cpuSeconds / audioSeconds;
    std::printf("%-44s %8.4f s CPU for %5.1f s of audio = %6.3f %% of one core (%s)\n", what,
                cpuSeconds, audioSeconds, share, share < 1.0 ? "within 1 %" : "OVER 1 %");
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds")
            seconds = std::atof(argv[i + 1]);

    char pattern[] = "/tmp/capture-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 2;
    const std::filesystem::path dir = pattern;

    // 1. The writer alone.
    {
        constexpr int rateHz = 48000;
        constexpr std::size_t bufferFrames = 4096;
        std::vector<float> buffer(bufferFrames);
        for (std::size_t i = 0; i < bufferFrames; ++i)
            buffer[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
        const auto frames = static_cast<std::size_t>(60.0 * rateHz);
        const double before = sorvel::bench::processCPUSeconds();
        sorvel::CAFTrackWriter writer(
            dir / "writer.caf", sorvel::AudioStreamDescription::float32Interleaved(rateHz, 1));
        for (std::size_t done = 0; done < frames; done += bufferFrames)
            writer.append(
                buffer.data(),
                static_cast<std::uint32_t>(std::min(bufferFrames, frames - done) * sizeof(float)));
        writer.close();
        report("CAF writer, 4096-frame appends", sorvel::bench::processCPUSeconds() - before, 60.0);
    }

    // 2. The whole microphone path, in real time, on the server PULSE_SERVER names or on each
    //    private one.
    const auto recordMicrophone = [seconds](const std::filesystem::path& folder) {
        try {
            sorvel::MicrophoneCapture capture;
            auto writer =
                std::make_shared<sorvel::CAFTrackWriter>(folder / "mic.caf", capture.fileFormat());
            std::atomic<int> levels{0};
            capture.setOnLevel([&levels](float) { ++levels; });
            const double before = sorvel::bench::processCPUSeconds();
            capture.start(writer);
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            capture.stop();
            const double cpu = sorvel::bench::processCPUSeconds() - before;
            const double recorded = static_cast<double>(writer->bytesWritten()) /
                                    writer->format().bytesPerFrame / writer->format().sampleRateHz;
            report("microphone path (stream, thread, writer, level)", cpu, seconds);
            std::printf("  recorded %.1f s in %d buffers\n", recorded, levels.load());
            return 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "microphone path: %s\n", error.what());
            return 1;
        }
    };
    int status = 0;
    if (std::getenv("PULSE_SERVER")) {
        status = recordMicrophone(dir);
    } else {
        using Server = sorvel::bench::PrivateSoundServer;
        for (const auto kind : {Server::Kind::pulseAudio, Server::Kind::pipeWire}) {
            const auto serverDir = dir / Server::name(kind);
            std::filesystem::create_directories(serverDir);
            std::printf("%s:\n", Server::name(kind));
            try {
                Server server(serverDir, kind, seconds);
                status |= recordMicrophone(serverDir);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s: %s\n", Server::name(kind), error.what());
                status = 1;
            }
        }
    }
    std::filesystem::remove_all(dir);
    return status;
}
