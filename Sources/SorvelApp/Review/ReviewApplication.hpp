#pragma once

#include "SorvelApp/Support/BundleInformationTable.hpp"

#include <filesystem>
#include <functional>
#include <memory>

class QMainWindow;
class QMenu;

namespace sorvel {

class InertDesktopOpener;
class ReviewContext;
class ReviewUrlSink;
class ReviewWindowView;

// The developer review mode: one window over the review context's synthetic back ends, with a
// quit item and an Edit menu that acts on the focused text field. Nothing it hosts can open a
// URL or a file outside the process. Closing the window ends the run.
//
// Main thread only. run blocks while the review runs; launch does the launch sequence and
// returns at once.
class ReviewApplication {
public:
    static constexpr const char* windowTitle = "Sorvel \u00b7 Isolated review";
    static constexpr int windowWidth = 1080;
    static constexpr int windowHeight = 790;
    static constexpr int minimumWidth = 900;
    static constexpr int minimumHeight = 640;
    static constexpr const char* failurePrefix = "Review launch failed: ";

    struct LaunchRequest {
        std::filesystem::path root;
        std::filesystem::path checkout;
        // Where the failure line goes.
        int errorDescriptor;
        BundleInformationTable bundleInformation = {};
        // Builds the context over the created root; empty: ReviewContext's own.
        std::function<std::unique_ptr<ReviewContext>(const std::filesystem::path& root)>
            makeContext = {};
    };

    // Creates the Qt application when there is none, launches below this build's checkout and
    // runs until the window closes or the quit item is chosen. Returns 0 after the review
    // ended, 1 after a failed launch.
    static int run(const std::filesystem::path& root, const BundleInformationTable& bundle = {});

    // Creates the root (createRoot), builds the context, then the window, centred, with its
    // menu (not shown yet). On a failure writes "Review launch failed: " + the reason + LF in
    // one write to the request's descriptor and returns null; a root that was created stays.
    // Needs a QApplication.
    static std::unique_ptr<ReviewApplication> launch(LaunchRequest request);

    ~ReviewApplication();
    ReviewApplication(const ReviewApplication&) = delete;
    ReviewApplication& operator=(const ReviewApplication&) = delete;

    QMainWindow& window() const { return *window_; }
    ReviewContext& context() const { return *context_; }
    ReviewWindowView& view() const { return *view_; }
    InertDesktopOpener& desktopOpener() const { return *desktopOpener_; }
    ReviewUrlSink& urlSink() const { return *urlSink_; }

    // Creates `root`, which must lie strictly inside the trusted checkout, and every missing
    // folder between them, without following a symbolic link at any step: each level is
    // opened relative to the one above with O_NOFOLLOW, the last one is created exclusively,
    // and the finished path must resolve to itself. Throws
    // AppRuntimeConfiguration::ConfigurationError(unsafeReviewRoot) for a root outside the
    // checkout, a link on the way or an existing root, and std::system_error (the system's
    // description) when a folder cannot be created.
    static void createRoot(const std::filesystem::path& root,
                           const std::filesystem::path& checkout);

private:
    ReviewApplication() = default;
    void installMenu();

    std::unique_ptr<ReviewUrlSink> urlSink_;
    std::unique_ptr<InertDesktopOpener> desktopOpener_;
    std::unique_ptr<ReviewContext> context_;
    std::unique_ptr<QMainWindow> window_;
    ReviewWindowView* view_ = nullptr;
};

} // namespace sorvel
