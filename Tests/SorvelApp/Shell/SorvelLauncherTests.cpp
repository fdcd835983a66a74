/*
 * Checks how the launcher chooses between its production and review entries, first inside the test
 * process and then with the built executables. The in-process tests go through runLauncher, which
 * replaces both entries with recorders and collects the error text through a pipe. The headless
 * tests start the real programs and compare exit code, output and the files left on disk. Both
 * halves expect the same text for refused arguments, so a change of wording has to be made here as
 * well as in the launcher.
 */
#include "SorvelApp/SorvelLauncher.hpp"

#include "AppSupport/BuiltPrograms.hpp"
#include "AppSupport/ProgramRun.hpp"
#include "SorvelApp/Support/AppRuntimeConfiguration.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "AppSupport/QtWaiting.hpp"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::TemporaryDirectory;

const std::string invalidLine =
    "Sorvel: Review mode accepts only --review-mode. Normal operation was not started.\n";
const std::string unsafeLine = "Sorvel: The isolated review directory must be inside this "
                               "checkout and must not use symlinks.\n";

// A folder with a CMakeLists.txt is enough to act as a checkout here. The build folder is left out
// on purpose of the cases that put a link in its place.
fs::path makeCheckout(const fs::path& folder) {
    fs::create_directories(folder);
    test::writeTextFile(folder / "CMakeLists.txt", "project(x)\n");
    return folder;
}

// An empty calls list means neither entry ran. Otherwise it holds "production" or the root path
// that the review entry received.
struct LauncherRun {
    int status;
    std::string errorOutput;
    std::vector<std::string> calls;
};

// The default identifier leads to production when no review argument is given, so most cases vary
// the arguments alone.
LauncherRun runLauncher(std::vector<std::string> arguments, const fs::path& checkout,
                        std::optional<std::string> bundleIdentifier = "com.sorvel.app") {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    LauncherRun run{};
    // The first argument is the program name, so {"--review-mode"} reaches the launcher as
    // {"sorvel", "--review-mode"}.
    arguments.insert(arguments.begin(), "sorvel");
    // Nothing reads the pipe while the launcher runs. That works because a refusal is one short
    // line; output larger than the pipe's buffer would block here.
    run.status = SorvelLauncher::run({
        .arguments = arguments,
        .bundleIdentifier = std::move(bundleIdentifier),
        .repository = checkout,
        .runID = QUuid::createUuid(),
        .errorDescriptor = fds[1],
        .production =
            [&] {
                // The codes 5 and 6 differ from each other and from the 0 of a refusal, so the
                // status alone tells which path was taken.
                run.calls.push_back("production");
                return 5;
            },
        .review =
            [&](const fs::path& root) {
                run.calls.push_back(root.string());
                return 6;
            },
    });
    // The loop below ends at end of file, which comes only once no write end is open. With this
    // one left open, the last read would wait forever.
    close(fds[1]);
    char buffer[512];
    // A read gives 0 at end of file and -1 on an error, and both end the loop.
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
        run.errorOutput.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    return run;
}

TEST(SorvelLauncher, RunsTheEntryOfTheResolvedMode) {
    TemporaryDirectory folder("launcher");
    const fs::path checkout = makeCheckout(folder / "checkout");

    // An argument the launcher does not know is no reason to refuse: without the review argument
    // the run goes to production.
    const auto production = runLauncher({"--verbose"}, checkout);
    EXPECT_EQ(production.status, 5);
    EXPECT_EQ(production.calls, std::vector<std::string>{"production"});
    EXPECT_EQ(production.errorOutput, "");

    const auto first = runLauncher({"--review-mode"}, checkout);
    // The second way into review mode: no argument at all, only the bundle identifier.
    const auto second = runLauncher({}, checkout, "com.sorvel.review");
    EXPECT_EQ(first.status, 6);
    ASSERT_EQ(first.calls.size(), 1u);
    ASSERT_EQ(second.calls.size(), 1u);
    EXPECT_EQ(fs::path(first.calls[0]).parent_path(), checkout / "build" / "ui-review");
    // Each run gets a new runID, so two runs in one checkout must not share a folder.
    EXPECT_NE(first.calls[0], second.calls[0]);
    // A UUID without braces has 32 hex digits and 4 hyphens, 36 characters; with braces it would
    // be 38.
    EXPECT_EQ(fs::path(first.calls[0]).filename().string().size(), 36u);
}

TEST(SorvelLauncher, RefusalsWriteOneLineAndStartNothing) {
    TemporaryDirectory folder("launcher");
    const fs::path checkout = makeCheckout(folder / "checkout");
    const fs::path linkedCheckout = folder / "linked";
    // The link leads to a valid checkout, so the link itself is the only reason left to refuse it.
    fs::create_directory_symlink(checkout, linkedCheckout);
    const fs::path buildLinked = makeCheckout(folder / "build-linked");
    fs::create_directory_symlink(folder.path(), buildLinked / "build");
    const fs::path reviewLinked = makeCheckout(folder / "review-linked");
    // build is a real folder here, which leaves its child ui-review as the only link on the path.
    fs::create_directories(reviewLinked / "build");
    fs::create_directory_symlink(folder.path(), reviewLinked / "build" / "ui-review");

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        fs::path checkout;
        std::string line;
    };
    // Each row has one cause: the first four pair wrong arguments with a good checkout, the last
    // three pair the right argument with a linked path.
    const std::vector<Case> cases = {
        {"bare prefix", {"--review"}, checkout, invalidLine},
        {"longer argument", {"--review-modeX"}, checkout, invalidLine},
        {"extra argument", {"--review-mode", "--verbose"}, checkout, invalidLine},
        {"twice", {"--review-mode", "--review-mode"}, checkout, invalidLine},
        {"checkout through a link", {"--review-mode"}, linkedCheckout, unsafeLine},
        {"build is a link", {"--review-mode"}, buildLinked, unsafeLine},
        {"build/ui-review is a link", {"--review-mode"}, reviewLinked, unsafeLine},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto run = runLauncher(testCase.arguments, testCase.checkout);
        // A refusal also ends with 0, so the error line and the empty call list are what prove it.
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errorOutput, testCase.line);
        EXPECT_TRUE(run.calls.empty());
    }
}

// Collects paths only, so a new or removed entry shows but changed contents do not. The set makes
// the comparison independent of the order in which the directory is read.
std::set<std::string> treeBelow(const fs::path& folder) {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        entries.insert(entry.path().string());
    return entries;
}

// The built executable, started without a display: a refused review request prints its one
// line and ends with status 0 before anything (Qt included) could create a file.
TEST(SorvelLauncherHeadless, TheBuiltProgramRefusesReviewArgumentsWithoutADisplay) {
    TemporaryDirectory home("home");
    // HOME and the XDG folders all lie below the temporary folder, so a file created in any of
    // them shows up in the final tree comparison.
    const std::map<std::string, std::optional<std::string>> environment = {
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"QT_QPA_PLATFORM", std::nullopt},
        {"HOME", home.path().string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_STATE_HOME", (home / ".local/state").string()},
    };
    // Taken before the first run and compared after the last, so one check covers the runs of both
    // programs.
    const auto before = treeBelow(home.path());
    const std::vector<std::vector<std::string>> refused = {{"--review"},
                                                           {"--review-modeX"},
                                                           {"--review-mode", "--verbose"},
                                                           {"--review-mode", "--review-mode"}};
    for (const auto& executable :
         {test::builtAppExecutable().toStdString(), test::builtReviewExecutable().toStdString()}) {
        for (const auto& arguments : refused) {
            SCOPED_TRACE(std::string(executable) + " " + arguments.front());
            std::vector<std::string> command{executable};
            command.insert(command.end(), arguments.begin(), arguments.end());
            const auto result =
                test::runProgram({.arguments = command, .environment = environment});
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.standardError, invalidLine);
            EXPECT_EQ(result.standardOutput, "");
        }
    }
    // The review build refuses any single argument but the review argument.
    const auto other =
        test::runProgram({.arguments = {test::builtReviewExecutable().toStdString(), "/tmp/a.m4a"},
                          .environment = environment});
    EXPECT_EQ(other.exitCode, 0);
    EXPECT_EQ(other.standardError, invalidLine);
    EXPECT_EQ(treeBelow(home.path()), before);
}

// The review entry creates a fresh run folder in this checkout's build/ui-review.
TEST(SorvelLauncherHeadless, TheBuiltReviewProgramCreatesItsRunFolderInTheCheckout) {
    const fs::path reviewFolder = fs::path(SORVEL_SOURCE_DIR) / "build" / "ui-review";
    std::set<std::string> before;
    if (fs::exists(reviewFolder))
        for (const auto& entry : fs::directory_iterator(reviewFolder))
            before.insert(entry.path().filename());

    // The review runs until its window closes: wait for its run folder and test vault, then
    // end it.
    QProcess review;
    // Starts from the full system environment and changes only the platform plugin, so the window
    // needs no display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    review.setProcessEnvironment(environment);
    review.start(test::builtReviewExecutable(), {});
    ASSERT_TRUE(review.waitForStarted());
    std::vector<fs::path> added;
    // Runs again at each poll, so the list is rebuilt from nothing. A new folder counts only once
    // its TestVault exists, which skips a run that is still being set up.
    const auto collect = [&] {
        added.clear();
        if (fs::exists(reviewFolder))
            for (const auto& entry : fs::directory_iterator(reviewFolder))
                if (!before.count(entry.path().filename()) &&
                    fs::is_directory(entry.path() / "TestVault"))
                    added.push_back(entry.path());
        return !added.empty();
    };
    // The result is kept and asserted only after the program has ended. That way a failure still
    // goes through the orderly shutdown, and the error output it prints is complete.
    const bool appeared = test::waitFor(collect, std::chrono::seconds(60));
    review.terminate();
    EXPECT_TRUE(review.waitForFinished(90000));
    ASSERT_TRUE(appeared) << review.readAllStandardError().toStdString();

    // Runs of this test in parallel may add their own folders; ours is one of them.
    ASSERT_GE(added.size(), 1u);
    for (const auto& path : added) {
        const std::string name = path.filename();
        EXPECT_EQ(name.size(), 36u);
        // Upper-casing must change nothing, so the folder name has to use capital hex digits.
        EXPECT_EQ(name, QString::fromStdString(name).toUpper().toStdString());
        // fromString gives a null UUID for malformed text, which catches a name that merely has
        // the right length.
        EXPECT_FALSE(QUuid::fromString(QString::fromStdString(name)).isNull());
    }
    // Leave the checkout as it was: only this run's folder is removed.
    for (const auto& path : added)
        if (fs::is_empty(path / "TestVault") && !fs::exists(path / "Sessions"))
            fs::remove_all(path);
}

} // namespace
} // namespace sorvel
