#pragma once

#include <filesystem>

namespace sorvel {

// The developer review mode's entry. It re-checks and creates the run's own folder; the
// review views run inside it once they exist. Main thread only; blocks while the review runs.
class ReviewApplication {
public:
    // Creates the review folder below this build's checkout and returns the process status: 0
    // after the review ended, 1 after a failed launch, which is reported on the standard error
    // stream as "Review launch failed: " + the reason + LF in one write.
    static int run(const std::filesystem::path& root);

    // The same with the checkout and the descriptor for the failure line given.
    static int run(const std::filesystem::path& root, const std::filesystem::path& checkout,
                   int errorDescriptor);

    // Creates `root`, which must lie strictly inside the trusted checkout, and every missing
    // folder between them, without following a symbolic link at any step: each level is
    // opened relative to the one above with O_NOFOLLOW, the last one is created exclusively,
    // and the finished path must resolve to itself. Throws
    // AppRuntimeConfiguration::ConfigurationError(unsafeReviewRoot) for a root outside the
    // checkout, a link on the way or an existing root, and std::system_error (the system's
    // description) when a folder cannot be created.
    static void createRoot(const std::filesystem::path& root,
                           const std::filesystem::path& checkout);
};

} // namespace sorvel
