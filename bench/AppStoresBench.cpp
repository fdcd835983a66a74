// Read costs of the small record stores, as the Home pane and the menu-bar icon pay them on the
// GUI thread (run on 2 cores):
//   1. recent(8) plus countThisWeek() over 10,000 note-history files: under 100 ms;
//   2. hasError plus bannerText with 500 queued notes of 20 kB and the vault unreachable:
//      under 30 ms.
// Each figure is the median of 7 runs after a first call, which is shown on its own (the first
// call decodes every file; later ones only files that changed). Exits 1 when a goal is missed.
#include "BenchSupport.hpp"
#include "SorvelApp/Support/MountChangeSource.hpp"
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"
#include "SorvelApp/Support/VaultErrorPresenter.hpp"
#include "SorvelCore/Contracts/FixedClock.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace sorvel;

class NoMountChanges final : public MountChangeSource {
public:
    void start(std::function<void()>) override {}
    void stop() override {}
};

double elapsedMilliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The first run is reported on its own: it decodes every file, later runs only the changed ones.
double medianMilliseconds(const char* what, const std::function<void()>& work) {
    std::printf("%-58s %8.2f ms (first call, not a goal)\n", what, elapsedMilliseconds(work));
    std::vector<double> runs;
    for (int i = 0; i < 7; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        runs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 2;
    const std::filesystem::path root = pattern;
    bool allMet = true;

    {
        const double now = 1772719629.0;
        const NoteHistoryStore store(root / "history", std::make_shared<FixedClock>(now));
        bench::writeNoteHistoryFiles(root / "history", 10'000, now);
        const double ms =
            medianMilliseconds("recent(8) + countThisWeek(), 10,000 history files", [&] {
                const auto recent = store.recent(8);
                const auto counts = store.countThisWeek();
                if (recent.size() != 8 || counts.meetings + counts.voiceNotes == 0)
                    std::abort();
            });
        allMet &=
            bench::reportMilliseconds("recent(8) + countThisWeek(), 10,000 history files", ms, 100);
    }

    {
        const auto queue = std::make_shared<NoteQueue>(root / "queue");
        const std::string note(20 * 1024, 'n');
        for (int i = 0; i < 500; ++i)
            queue->enqueue(note, "2026-03-05-1407-a1b2-note-" + std::to_string(i) + ".md");
        VaultErrorPresenter presenter(
            {.probe = [] { return VaultReachabilityResult::unreachable("Vault missing."); },
             .queue = queue,
             .vaultFolder = [] { return std::optional<std::filesystem::path>(); },
             .openVaultSettings = [] {},
             .mountChanges = std::make_unique<NoMountChanges>()});
        const double ms = medianMilliseconds("hasError + bannerText, 500 queued 20 kB notes", [&] {
            if (!presenter.hasError() ||
                presenter.bannerText() != "Vault unreachable - 500 notes queued")
                std::abort();
        });
        allMet &=
            bench::reportMilliseconds("hasError + bannerText, 500 queued 20 kB notes", ms, 30);
    }

    std::filesystem::remove_all(root);
    return allMet ? 0 : 1;
}
