// Time of one watch-folder scan over a folder that holds many files the ledger has already
// finished, plus a few new ones, with a stability interval of 0: the listing, the eligibility
// and ledger reads of every entry, and the ordering. The budget: under 1 s for 10,000 finished
// files and 10 new ones, on two cores (the process pins itself to the first two it may use).
//   --finished N   finished files (default 10000)
//   --new N        new files (default 10)
#include "BenchSupport.hpp"
#include "SorvelCore/WatchFolder/FakeWatchFolderMonitor.hpp"
#include "SorvelCore/WatchFolder/WatchFolderCoordinator.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sched.h>

namespace {

// Hands every file back as processed without touching it.
class CountingProcessor final : public sorvel::WatchFileProcessing {
public:
    sorvel::WatchFileOutcome process(const std::filesystem::path& file,
                                     const sorvel::WatchFolderLedger&) override {
        ++count;
        return sorvel::WatchFileOutcome::processed(file);
    }
    int count = 0;
};

} // namespace

int main(int argc, char** argv) {
    int finished = 10000;
    int fresh = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--finished")
            finished = std::atoi(argv[++i]);
        else if (option == "--new")
            fresh = std::atoi(argv[++i]);
    }
    sorvel::bench::pinToTwoCores();

    char pattern[] = "/tmp/sorvel-discovery-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::filesystem::path root = pattern;
    const auto folder = root / "Watch";
    std::filesystem::create_directories(folder);
    auto ledger = std::make_shared<sorvel::WatchFolderLedger>(root / "ledger");

    std::printf("preparing %d finished and %d new files…\n", finished, fresh);
    const auto makeFile = [&](const std::string& name) {
        const auto file = folder / name;
        std::ofstream(file) << "audio of " << name;
        return file;
    };
    for (int i = 0; i < finished; ++i) {
        const auto file = makeFile("memo " + std::to_string(i) + ".m4a");
        ledger->recordDiscovered(file);
        ledger->markDone(file);
    }
    for (int i = 0; i < fresh; ++i)
        makeFile("new " + std::to_string(i) + ".m4a");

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
    if (processor->count != fresh) {
        std::fprintf(stderr, "expected %d files to be processed\n", fresh);
        return 1;
    }
    return seconds < 1.0 ? 0 : 1;
}
