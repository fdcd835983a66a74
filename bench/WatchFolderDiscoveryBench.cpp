// Two watch-folder measurements, on two cores (the process pins itself to the first two it
// may use):
// 1. One scan over a folder that holds many files the ledger has already finished, plus a few
//    new ones, with a stability interval of 0: the listing, the eligibility and ledger reads of
//    every entry, and the ordering. Budget: under 1 s for 10,000 finished files and 10 new ones.
// 2. The first note of a large drop: many new files at once, the application's stability
//    interval of 2 s waited for real, from the start of the pass until the first file reaches
//    the processor. Budget: under 10 s for 10,000 new files.
//   --finished N   finished files of the first measurement (default 10000)
//   --new N        new files of the first measurement (default 10)
//   --dropped N    new files of the second measurement (default 10000)
#include "BenchSupport.hpp"
#include "SorvelCore/WatchFolder/FakeWatchFolderMonitor.hpp"
#include "SorvelCore/WatchFolder/WatchFolderCoordinator.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <sched.h>

namespace {

// Hands every file back as processed without touching it.
class CountingProcessor final : public sorvel::WatchFileProcessing {
public:
    sorvel::WatchFileOutcome process(const std::filesystem::path& file,
                                     const sorvel::WatchFolderLedger&, std::stop_token) override {
        ++count;
        return sorvel::WatchFileOutcome::processed(file);
    }
    int count = 0;
};

// Notes when the first file arrives, then pauses the coordinator so the rest stay in place.
class FirstFileProcessor final : public sorvel::WatchFileProcessing {
public:
    sorvel::WatchFileOutcome process(const std::filesystem::path& file,
                                     const sorvel::WatchFolderLedger&, std::stop_token) override {
        if (!firstAt)
            firstAt = std::chrono::steady_clock::now();
        paused = true;
        return sorvel::WatchFileOutcome::processed(file);
    }
    std::optional<std::chrono::steady_clock::time_point> firstAt;
    std::atomic<bool> paused = false;
};

std::filesystem::path makeBenchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sorvel-discovery-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    return pattern;
}

void makeFile(const std::filesystem::path& file) {
    std::ofstream(file) << "audio of " << file.filename().string();
}

// Seconds from the start of a pass over `dropped` new files until the first one is handed on.
std::optional<double> firstNoteSeconds(int dropped) {
    const auto root = makeBenchFolder();
    const auto folder = root / "Watch";
    std::filesystem::create_directories(folder);
    std::printf("preparing %d dropped files…\n", dropped);
    for (int i = 0; i < dropped; ++i)
        makeFile(folder / ("dropped " + std::to_string(i) + ".m4a"));

    auto processor = std::make_shared<FirstFileProcessor>();
    std::optional<double> seconds;
    {
        sorvel::WatchFolderCoordinator coordinator(
            {.processor = processor,
             .ledger = std::make_shared<sorvel::WatchFolderLedger>(root / "ledger"),
             .monitor = std::make_shared<sorvel::FakeWatchFolderMonitor>(),
             .folder = [&] { return std::optional(folder); },
             .isPaused = [&] { return processor->paused.load(); },
             .stabilityIntervalSeconds = 2.0});
        const auto start = std::chrono::steady_clock::now();
        coordinator.scan();
        if (processor->firstAt)
            seconds = std::chrono::duration<double>(*processor->firstAt - start).count();
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    int finished = 10000;
    int fresh = 10;
    int dropped = 10000;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--finished")
            finished = std::atoi(argv[++i]);
        else if (option == "--new")
            fresh = std::atoi(argv[++i]);
        else if (option == "--dropped")
            dropped = std::atoi(argv[++i]);
    }
    sorvel::bench::pinToTwoCores();

    const auto root = makeBenchFolder();
    const auto folder = root / "Watch";
    std::filesystem::create_directories(folder);
    auto ledger = std::make_shared<sorvel::WatchFolderLedger>(root / "ledger");

    std::printf("preparing %d finished and %d new files…\n", finished, fresh);
    for (int i = 0; i < finished; ++i) {
        const auto file = folder / ("memo " + std::to_string(i) + ".m4a");
        makeFile(file);
        ledger->recordDiscovered(file);
        ledger->markDone(file);
    }
    for (int i = 0; i < fresh; ++i)
        makeFile(folder / ("new " + std::to_string(i) + ".m4a"));

    auto processor = std::make_shared<CountingProcessor>();
    sorvel::WatchFolderCoordinator coordinator(
        {.processor = processor,
         .ledger = ledger,
         .monitor = std::make_shared<sorvel::FakeWatchFolderMonitor>(),
         .folder = [&] { return std::optional(folder); },
         .isPaused = [] { return false; },
         .stabilityIntervalSeconds = 0});

    const auto start = std::chrono::steady_clock::now();
    coordinator.scan();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    // The scripted processor leaves the new files in place, so a second pass would find them
    // again; one scan makes one pass.
    std::printf("scan of %d entries: %.3f s, %d handed to the processor (budget 1 s)\n",
                finished + fresh, seconds, processor->count);
    bool met = seconds < 1.0;
    if (processor->count != fresh) {
        std::fprintf(stderr, "expected %d files to be processed\n", fresh);
        met = false;
    }

    const auto first = firstNoteSeconds(dropped);
    if (!first) {
        std::fprintf(stderr, "no file of the %d dropped reached the processor\n", dropped);
        return 1;
    }
    std::printf("first of %d dropped files handed on after %.3f s (budget 10 s)\n", dropped,
                *first);
    return met && *first < 10.0 ? 0 : 1;
}
