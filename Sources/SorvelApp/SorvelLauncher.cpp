/*
 * Turns the process arguments into a launch request and passes control to one of two entries, or
 * to neither when the launch is refused. main only fills in the request; run resolves it, then
 * launches. Only the resolving sits inside the try, so an exception from the chosen entry is not
 * caught here.
 */
#include "SorvelApp/SorvelLauncher.hpp"

#include "SorvelApp/Review/ReviewApplication.hpp"
#include "SorvelApp/Support/AppRuntimeConfiguration.hpp"

#include <unistd.h>

namespace sorvel {

int SorvelLauncher::main(int argc, char** argv, const BundleInformation& bundle,
                         const ProductionEntry& production) {
    std::vector<std::string> arguments(argv, argv + argc);
    // The lambdas hold references to main's parameters, which works because run calls them before
    // main returns. An empty identifier becomes no identifier.
    return run(LaunchRequest{
        .arguments = std::move(arguments),
        .bundleIdentifier = bundle.identifier.empty()
                                ? std::nullopt
                                : std::optional<std::string>(bundle.identifier),
        .repository = AppRuntimeConfiguration::sourceRepository(),
        .runID = QUuid::createUuid(),
        .errorDescriptor = STDERR_FILENO,
        .production = [&] { return production(argc, argv); },
        .review =
            [&bundle](const std::filesystem::path& root) {
                return ReviewApplication::run(root, bundle.table);
            },
    });
}

int SorvelLauncher::run(const LaunchRequest& request) {
    std::optional<AppRuntimeConfiguration> configuration;
    try {
        configuration = AppRuntimeConfiguration::resolve({
            .arguments = request.arguments,
            .bundleIdentifier = request.bundleIdentifier,
            .repository = request.repository,
            .runID = request.runID,
        });
    } catch (const AppRuntimeConfiguration::ConfigurationError& error) {
        // One write, so the line never interleaves with another writer's output.
        const std::string line = std::string("Sorvel: ") + error.what() + "\n";
        // A failed or short write is ignored, so a closed error stream does not change the status.
        [[maybe_unused]] const auto written =
            ::write(request.errorDescriptor, line.data(), line.size());
        return 0;
    }
    return configuration->launch(request.production, request.review);
}

} // namespace sorvel
