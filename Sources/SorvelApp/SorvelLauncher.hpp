#pragma once

#include "SorvelApp/Support/BundleInformation.hpp"

#include <QUuid>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

// The process entry's first step: decides which application runs before any QApplication,
// window, service or setting exists, so a refused launch needs no display and touches nothing.
// Runs on the main thread and returns the process's exit status.
class SorvelLauncher {
public:
    // The normal application's entry; receives the process arguments and returns its status.
    using ProductionEntry = std::function<int(int argc, char** argv)>;

    // Gathers the arguments, the compiled-in application id, the checkout root and a fresh run
    // id, then runs `run`. A refused launch writes "Sorvel: " + the reason + LF to the
    // standard error stream in one write and returns 0; review mode runs
    // ReviewApplication::run with its folder.
    static int main(int argc, char** argv, const BundleInformation& bundle,
                    const ProductionEntry& production);

    struct LaunchRequest {
        std::vector<std::string> arguments; // program path first
        std::optional<std::string> bundleIdentifier;
        std::filesystem::path repository;
        QUuid runID;
        int errorDescriptor; // where a refusal is written
        std::function<int()> production;
        std::function<int(const std::filesystem::path& root)> review;
    };

    // Resolves the launch mode and calls the matching entry; a refusal is written to the
    // request's descriptor and gives status 0 without calling either entry.
    static int run(const LaunchRequest& request);
};

} // namespace sorvel
