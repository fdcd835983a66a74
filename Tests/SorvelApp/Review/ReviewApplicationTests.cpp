#include "SorvelApp/Review/ReviewApplication.hpp"

#include "SorvelApp/Support/AppRuntimeConfiguration.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using Error = AppRuntimeConfiguration::ConfigurationError;
using test::TemporaryDirectory;

const std::string unsafeLine = "Review launch failed: The isolated review directory must be "
                               "inside this checkout and must not use symlinks.\n";

fs::path makeCheckout(const fs::path& folder) {
    fs::create_directories(folder);
    test::writeTextFile(folder / "CMakeLists.txt", "project(x)\n");
    return folder;
}

fs::path runFolder(const fs::path& checkout) {
    return checkout / "build" / "ui-review" /
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

struct EntryRun {
    int status;
    std::string errorOutput;
};

// Runs the entry with its failure line going into a pipe.
EntryRun runEntry(const fs::path& root, const fs::path& checkout) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const auto review =
        ReviewApplication::launch({.root = root, .checkout = checkout, .errorDescriptor = fds[1]});
    const int status = review ? 0 : 1;
    close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    return {status, text};
}

TEST(ReviewApplication, CreatesTheRunFolderAndTheMissingFoldersAboveIt) {
    TemporaryDirectory folder("entry");
    const fs::path checkout = makeCheckout(folder / "checkout");
    const fs::path root = runFolder(checkout);
    const auto run = runEntry(root, checkout);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errorOutput, "");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(root)));
    // Only what the review context made in it.
    std::vector<fs::path> entries(fs::directory_iterator(root), fs::directory_iterator{});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().filename(), "TestVault");
}

TEST(ReviewApplication, AnExistingRootIsRefusedAndLeftUntouched) {
    TemporaryDirectory folder("entry");
    const fs::path checkout = makeCheckout(folder / "checkout");
    const fs::path root = runFolder(checkout);
    fs::create_directories(root);
    test::writeTextFile(root / "keep.txt", "earlier run");
    const auto before = fs::last_write_time(root);

    const auto run = runEntry(root, checkout);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errorOutput, unsafeLine);
    EXPECT_EQ(test::readTextFile(root / "keep.txt"), "earlier run");
    EXPECT_EQ(fs::last_write_time(root), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST(ReviewApplication, RefusesRootsThatAreUnsafeAtEntry) {
    TemporaryDirectory folder("entry");
    const fs::path outside = folder / "outside";
    fs::create_directories(outside / "ui-review");

    // Each set-up replaces part of the path after the launcher's own check could have run.
    struct Case {
        const char* name;
        std::function<std::pair<fs::path, fs::path>(const fs::path& checkout)> arrange;
    };
    const std::vector<Case> cases = {
        {"build replaced by a link",
         [&](const fs::path& checkout) {
             fs::create_directory_symlink(outside, checkout / "build");
             return std::pair{runFolder(checkout), checkout};
         }},
        {"build/ui-review replaced by a link",
         [&](const fs::path& checkout) {
             fs::create_directories(checkout / "build");
             fs::create_directory_symlink(outside / "ui-review", checkout / "build" / "ui-review");
             return std::pair{runFolder(checkout), checkout};
         }},
        {"a dangling link at the root",
         [&](const fs::path& checkout) {
             const fs::path root = runFolder(checkout);
             fs::create_directories(root.parent_path());
             fs::create_directory_symlink(outside / "gone", root);
             return std::pair{root, checkout};
         }},
        {"a file where build belongs",
         [&](const fs::path& checkout) {
             test::writeTextFile(checkout / "build", "");
             return std::pair{runFolder(checkout), checkout};
         }},
        {"root outside the checkout",
         [&](const fs::path& checkout) {
             return std::pair{outside / "run", checkout};
         }},
        {"root equal to the checkout",
         [&](const fs::path& checkout) {
             return std::pair{checkout, checkout};
         }},
        {"checkout without CMakeLists.txt",
         [&](const fs::path& checkout) {
             fs::remove(checkout / "CMakeLists.txt");
             return std::pair{runFolder(checkout), checkout};
         }},
        {"checkout reached through a link",
         [&](const fs::path& checkout) {
             const fs::path linked = checkout.string() + "-link";
             fs::create_directory_symlink(checkout, linked);
             return std::pair{runFolder(linked), linked};
         }},
    };
    int index = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const fs::path checkout = makeCheckout(folder / ("checkout" + std::to_string(index++)));
        const auto [root, given] = testCase.arrange(checkout);
        const auto run = runEntry(root, given);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errorOutput, unsafeLine);
    }
    EXPECT_TRUE(fs::is_empty(outside / "ui-review"));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST(ReviewApplication, AFolderThatCannotBeCreatedReportsTheSystemsReason) {
    TemporaryDirectory folder("entry");
    const fs::path checkout = makeCheckout(folder / "checkout");
    const fs::path root = checkout / "build" / "ui-review" / std::string(300, 'A');
    const auto run = runEntry(root, checkout);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errorOutput, "Review launch failed: File name too long\n");
}

// A link swapped in and out of build/ui-review while launches run: every launch either refuses
// or creates its folder inside the checkout; nothing ever lands in the link's target.
TEST(ReviewApplication, LaunchesRacingALinkSwapNeverLeaveTheCheckout) {
    TemporaryDirectory folder("race");
    const fs::path checkout = makeCheckout(folder / "checkout");
    const fs::path outside = folder / "outside";
    fs::create_directories(outside);
    fs::create_directories(checkout / "build" / "ui-review");
    fs::create_directory_symlink(outside, checkout / "build" / "parked");

    std::atomic<bool> stop = false;
    std::atomic<int> swaps = 0;
    std::thread swapper([&] {
        const std::string a = (checkout / "build" / "ui-review").string();
        const std::string b = (checkout / "build" / "parked").string();
        while (!stop) {
            // One atomic exchange: build/ui-review is always either the folder or the link.
            if (syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(),
                        2 /* RENAME_EXCHANGE */) == 0)
                ++swaps;
        }
    });

    std::vector<fs::path> created;
    int refused = 0;
    // Keep launching until both outcomes were seen: under load the swapper may run rarely.
    for (int attempt = 0; attempt < 400 || swaps < 50 || refused == 0 || created.empty();
         ++attempt) {
        const fs::path root = runFolder(checkout);
        try {
            ReviewApplication::createRoot(root, checkout);
            created.push_back(root.filename());
        } catch (const Error& error) {
            EXPECT_EQ(error.errorCase(), Error::Case::unsafeReviewRoot);
            ++refused;
        }
        if (attempt > 1000000)
            break;
    }
    stop = true;
    swapper.join();

    EXPECT_TRUE(fs::is_empty(outside)) << "a run folder landed outside the checkout";
    // Put the real folder back at its name and find every run folder that was created in it.
    if (fs::is_symlink(checkout / "build" / "ui-review")) {
        fs::rename(checkout / "build" / "ui-review", folder / "link");
        fs::rename(checkout / "build" / "parked", checkout / "build" / "ui-review");
    }
    for (const auto& name : created)
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(checkout / "build" / "ui-review" / name)))
            << name;
    EXPECT_GT(refused, 0);
    EXPECT_GT(created.size(), 0u);
}

} // namespace
} // namespace sorvel
