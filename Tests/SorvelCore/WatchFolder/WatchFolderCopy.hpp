#pragma once

// One running copy of the application on a scene's watch folder, driven by scan() on the test's
// own thread: its own ledger, the scene's vault, queue and transcriber.

#include "SorvelCore/WatchFolder/FakeWatchFolderMonitor.hpp"
#include "SorvelCore/WatchFolder/WatchFolderCoordinator.hpp"
#include "WatchImportScene.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvel::test {

struct WatchFolderCopy {
    std::vector<WatchFileOutcome> notes;
    std::vector<WatchFolderFailure> failures;
    // What its coordinator logged.
    std::vector<std::string> lines;
    WatchFolderCoordinator coordinator;

    WatchFolderCopy(ImportScene& scene, std::shared_ptr<WatchFolderLedger> ledger)
        : coordinator({.processor = scene.processor(),
                       .ledger = std::move(ledger),
                       .monitor = std::make_shared<FakeWatchFolderMonitor>(),
                       .folder = [&scene] { return std::optional(scene.watch); },
                       .isPaused = [] { return false; },
                       .stabilityIntervalSeconds = 0,
                       .log = [this](const std::string& line) { lines.push_back(line); }}) {
        // Called on the thread that calls scan(), the test's own.
        coordinator.setOnNoteProcessed([this](const WatchFileOutcome& o) { notes.push_back(o); });
        coordinator.setOnFailure([this](const WatchFolderFailure& f) { failures.push_back(f); });
    }
};

} // namespace sorvel::test
