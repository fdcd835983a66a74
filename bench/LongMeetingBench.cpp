// Memory and time of long inputs, each scenario in a child process of its own so that its peak
// resident size (ru_maxrss) is its own:
//   1. a two-track meeting processed by the pipeline through the real audio reader, energy gate
//      and silence filter, with a scripted engine that walks the samples window by window as the
//      real one does: the peak for 1-hour and 5-hour tracks must agree within 10 %;
//   2. the real speech engine with the crafted tiny checkpoint on a 20-minute session: the peak
//      may exceed the loaded model's own size by at most 300 MB (the checkpoint is made with
//      Tests/WhisperEngine/make_decoding_fixtures.py, which needs python3 with numpy);
//   3. loading a 100 MB personal-notes file: under 2 s.
// Options: --hours A,B (default 1,5), --engine-minutes N (default 20), --notes-mb N (default
// 100), --skip-engine. Scratch files go to a temporary folder removed at the end.
#include "SorvelCore/CaptureEngine/CAFTrackWriter.hpp"
#include "SorvelCore/Contracts/FixedClock.hpp"
#include "SorvelCore/Contracts/FixedIDGenerator.hpp"
#include "SorvelCore/Notes/SessionNotes.hpp"
#include "SorvelCore/Pipeline/PipelineRunner.hpp"
#include "SorvelCore/Platform/SpooledSamples.hpp"
#include "SorvelCore/Transcriber/SpeechModelSession.hpp"
#include "SorvelCore/Transcriber/WhisperSpeechEngine.hpp"
#include "SorvelCore/Transcriber/WhisperTranscriber.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace sorvel;

namespace {

constexpr int rateHz = 16000;

// Runs the body in a child process; gives the child's peak resident size in MB, or a negative
// value when it failed.
double peakMegabytesOf(const std::function<void()>& body) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        try {
            body();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "failed: %s\n", error.what());
            _exit(1);
        }
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// A tone that swells and fades every few seconds: loud enough for the gate and the filter to
// keep what is said over it.
void writeTrack(const fs::path& file, double seconds, float step) {
    CAFTrackWriter writer(file, AudioStreamDescription::float32Interleaved(rateHz, 1));
    std::vector<float> second(rateHz);
    const auto total = static_cast<long long>(seconds);
    for (long long s = 0; s < total; ++s) {
        const float gain = 0.05f + 0.05f * static_cast<float>(s % 7) / 7.0f;
        for (int i = 0; i < rateHz; ++i)
            second[static_cast<std::size_t>(i)] =
                gain * std::sin(static_cast<float>(s * rateHz + i) * step);
        writer.append(second.data(), static_cast<std::uint32_t>(second.size() * sizeof(float)));
    }
    writer.close();
}

// Reads the track as the production engine does (spooled, window by window, pages given back
// behind the window) and says one thing per 30 s window.
class WindowWalkingEngine final : public SpeechModelEngine {
public:
    explicit WindowWalkingEngine(fs::path scratch) : scratch_(std::move(scratch)) {}
    fs::path modelFolder() const override { return "/scripted"; }
    std::vector<TranscriptionResult> transcribe(const std::string& path, const DecodingOptions&,
                                                std::stop_token stop) override {
        SpooledSamples spooled(path, scratch_, stop);
        const auto samples = spooled.samples();
        constexpr std::size_t window = 30 * rateHz;
        TranscriptionResult result;
        result.language = "en";
        double checksum = 0;
        for (std::size_t start = 0; start < samples.size(); start += window) {
            const auto end = std::min(samples.size(), start + window);
            for (std::size_t i = start; i < end; ++i)
                checksum += samples[i];
            const auto startSeconds = static_cast<float>(start) / rateHz;
            result.segments.push_back({startSeconds, static_cast<float>(end) / rateHz - 0.5f,
                                       "we went through the plan again", -0.2f});
            spooled.releaseBefore(end);
        }
        if (std::isnan(checksum))
            result.language = "nan";
        return {result};
    }
    void unload() noexcept override {}

private:
    fs::path scratch_;
};

void processMeeting(const fs::path& root, double hours) {
    const auto session = root / "session";
    const auto vault = root / "vault";
    fs::create_directories(session);
    fs::create_directories(vault);
    writeTrack(session / "mic.caf", hours * 3600, 0.11f);
    writeTrack(session / "system.caf", hours * 3600, 0.07f);
    const auto scratch = root / "scratch";
    auto modelSession = std::make_shared<SpeechModelSession>(
        [scratch](WhisperModel, const ModelStateCallback&, std::stop_token) {
            return std::make_shared<WindowWalkingEngine>(scratch);
        });
    const auto quiet = [](const std::string&) {};
    const PipelineRunner runner({.transcriber = std::make_shared<WhisperTranscriber>(
                                     WhisperModel::tiny, quiet, false, modelSession),
                                 .clock = std::make_shared<FixedClock>(1772719629.0),
                                 .ids = std::make_shared<FixedIDGenerator>("b3c4"),
                                 .labels = {"Me", "Participants"},
                                 .noteTemplate = NoteTemplate::generic,
                                 .whisperModel = "tiny",
                                 .noteKind = NoteKind::meeting,
                                 .log = quiet,
                                 .moveToTrash = [](const fs::path&) {}});
    const auto result = runner.run({.micURL = session / "mic.caf",
                                    .systemURL = session / "system.caf",
                                    .title = std::string("Long meeting"),
                                    .vaultFolder = vault,
                                    .trackOffsets = TrackTimeOffsets::zero()});
    std::printf("  %.1f h: note of %ju bytes\n", hours,
                static_cast<std::uintmax_t>(fs::file_size(result.noteURL)));
}

void transcribeWithCraftedModel(const fs::path& root, const fs::path& checkpoint, double minutes) {
    writeTrack(root / "meeting.caf", minutes * 60, 0.09f);
    auto engine = WhisperSpeechEngine::create(checkpoint, {});
    const long modelKilobytes = residentKilobytes();
    const auto results = engine->transcribe((root / "meeting.caf").string(), DecodingOptions{}, {});
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double above = static_cast<double>(usage.ru_maxrss - modelKilobytes) / 1024.0;
    std::printf("  model loaded: %.0f MB resident; peak during %.0f min: %.0f MB above it "
                "(%zu segments) -> %s\n",
                static_cast<double>(modelKilobytes) / 1024.0, minutes, above,
                results.empty() ? std::size_t{0} : results.front().segments.size(),
                above <= 300 ? "within 300 MB" : "OVER 300 MB");
    std::exit(above <= 300 ? 0 : 2);
}

bool loadNotes(const fs::path& root, double megabytes) {
    const auto session = root / "notes-session";
    fs::create_directories(session);
    {
        std::ofstream out(SessionNotes::notesURL(session), std::ios::binary);
        const std::string line = "- ask Zoë about the Q3 budget — and the 東京 office\n";
        const auto target = static_cast<std::size_t>(megabytes * 1024 * 1024);
        for (std::size_t written = 0; written < target; written += line.size())
            out << line;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto notes = SessionNotes::loadOrThrow(session);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("notes file of %.0f MB loaded in %.2f s (%zu bytes) -> %s\n", megabytes, seconds,
                notes ? notes->size() : std::size_t{0}, seconds < 2 ? "under 2 s" : "OVER 2 s");
    return seconds < 2;
}

fs::path makeCheckpoint(const fs::path& root) {
    const fs::path script =
        fs::path(SORVEL_SOURCE_DIR) / "Tests" / "WhisperEngine" / "make_decoding_fixtures.py";
    const auto command = "/usr/bin/python3 '" + script.string() + "' '" +
                         (root / "checkpoint").string() + "' --only segments";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("could not make the crafted checkpoint");
    return root / "checkpoint" / "segments" / "model";
}

} // namespace

int main(int argc, char** argv) {
    std::vector<double> hours{1, 5};
    double engineMinutes = 20;
    double notesMegabytes = 100;
    bool engine = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--skip-engine") {
            engine = false;
        } else if (i + 1 < argc && arg == "--hours") {
            hours.clear();
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                hours.push_back(std::stod(item));
        } else if (i + 1 < argc && arg == "--engine-minutes") {
            engineMinutes = std::stod(argv[++i]);
        } else if (i + 1 < argc && arg == "--notes-mb") {
            notesMegabytes = std::stod(argv[++i]);
        }
    }
    std::string pattern = (fs::temp_directory_path() / "sorvel-long-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fs::path root = pattern;
    bool ok = true;

    std::printf("two-track meeting through reader, gate and filter (scripted engine):\n");
    std::vector<double> peaks;
    for (const double h : hours) {
        const auto folder = root / ("meeting-" + std::to_string(static_cast<int>(h * 60)));
        const double peak = peakMegabytesOf([&] { processMeeting(folder, h); });
        fs::remove_all(folder);
        std::printf("  %.1f h: peak %.1f MB\n", h, peak);
        ok = ok && peak > 0;
        peaks.push_back(peak);
    }
    if (peaks.size() >= 2 && peaks.front() > 0) {
        const double spread = 100.0 * (peaks.back() - peaks.front()) / peaks.front();
        std::printf("  peak of the longest vs the shortest: %+.1f %% -> %s\n", spread,
                    std::abs(spread) <= 10 ? "within 10 %" : "OVER 10 %");
        ok = ok && std::abs(spread) <= 10;
    }

    if (engine) {
        std::printf("real engine, crafted tiny checkpoint:\n");
        const double peak = peakMegabytesOf(
            [&] { transcribeWithCraftedModel(root, makeCheckpoint(root), engineMinutes); });
        ok = ok && peak > 0;
    }

    ok = loadNotes(root, notesMegabytes) && ok;
    fs::remove_all(root);
    return ok ? 0 : 1;
}
