/*
 * Checks how a launch is sorted into production or review from its arguments, its application id
 * and the checkout folder, and when it is refused. The cases call resolve with a fixed run id, so
 * that the review folder can be predicted, and catch the error to compare its case. Argument
 * faults and checkout faults have separate error cases, and the checkout matters only once review
 * is asked for. Real folders and symlinks in temporary directories stand for good and bad
 * checkouts. The last cases cover the built-in source folder and the call of the entry that fits
 * the mode.
 */
#include "SorvelApp/Support/AppRuntimeConfiguration.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using Error = AppRuntimeConfiguration::ConfigurationError;
using test::TemporaryDirectory;

// A fixed id makes the review folder's name predictable in the expected paths.
const QUuid fixedRunID =
    QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
// The same id without braces and in upper case. QUuid writes lower case by itself, so the
// comparison also pins the conversion.
const char* fixedRunFolder = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// A folder that passes as a checkout: it holds a top-level CMakeLists.txt.
fs::path makeCheckout(const fs::path& folder) {
    fs::create_directories(folder);
    test::writeTextFile(folder / "CMakeLists.txt", "project(x)\n");
    return folder;
}

// Puts a program path in front, since a real argument list starts with one: {"--review-mode"}
// becomes {"/usr/bin/sorvel", "--review-mode"}. The vector is taken by value, so the insertion
// does not touch the caller's table row.
AppRuntimeConfiguration resolve(std::vector<std::string> arguments,
                                std::optional<std::string> bundleIdentifier,
                                const fs::path& repository) {
    arguments.insert(arguments.begin(), "/usr/bin/sorvel");
    return AppRuntimeConfiguration::resolve({
        .arguments = std::move(arguments),
        .bundleIdentifier = std::move(bundleIdentifier),
        .repository = repository,
        .runID = fixedRunID,
    });
}

// Turns a thrown configuration error into its case, and a normal return into nullopt. Comparing
// the result with a case therefore also fails when nothing was thrown. Exceptions of other types
// pass through and fail the test.
std::optional<Error::Case> refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

TEST(AppRuntimeConfiguration, MessagesAreTheLaunchersText) {
    // Compared character by character, so a change of wording has to be made here too.
    EXPECT_STREQ(Error(Error::Case::invalidReviewArguments).what(),
                 "Review mode accepts only --review-mode. Normal operation was not started.");
    EXPECT_STREQ(Error(Error::Case::unsafeReviewRoot).what(),
                 "The isolated review directory must be inside this checkout and must not use "
                 "symlinks.");
}

// In the table below, refused stands for invalidReviewArguments; refusals caused by the checkout
// have their own test.
enum class Expect { production, review, refused };

struct ResolveCase {
    const char* name;
    std::vector<std::string> arguments; // after the program path
    std::optional<std::string> bundleIdentifier;
    Expect expected;
};

// The rows pin two rules. With an ordinary id or none, arguments are ignored unless one starts
// with exactly "--review"; then the list must be "--review-mode" alone. So "--reviewer" is
// refused, while "--Review-mode" counts as foreign and gives production. With the id
// "com.sorvel.review" the list must be empty or that one argument, so even "--verbose" is refused.
TEST(AppRuntimeConfiguration, ResolvesTheLaunchModeFromArgumentsAndApplicationId) {
    const std::optional<std::string> app = "com.sorvel.app";
    const std::optional<std::string> review = "com.sorvel.review";
    const std::vector<ResolveCase> cases = {
        {"no arguments, ordinary id", {}, app, Expect::production},
        {"no arguments, no id", {}, std::nullopt, Expect::production},
        {"foreign arguments ignored",
         {"-psn_0_4711", "/home/me/a file.m4a", "--verbose"},
         app,
         Expect::production},
        {"prefix test is case-sensitive", {"--Review-mode"}, app, Expect::production},
        {"single dash is no prefix", {"-review-mode"}, app, Expect::production},
        {"review argument, ordinary id", {"--review-mode"}, app, Expect::review},
        {"review argument, no id", {"--review-mode"}, std::nullopt, Expect::review},
        {"bare prefix", {"--review"}, app, Expect::refused},
        {"longer than the review argument", {"--review-modeX"}, app, Expect::refused},
        {"other reserved argument", {"--reviewer"}, app, Expect::refused},
        {"review argument and another", {"--review-mode", "--verbose"}, app, Expect::refused},
        {"another then the review argument", {"/tmp/x", "--review-mode"}, app, Expect::refused},
        {"review argument twice", {"--review-mode", "--review-mode"}, app, Expect::refused},
        {"review build, no arguments", {}, review, Expect::review},
        {"review build, review argument", {"--review-mode"}, review, Expect::review},
        {"review build, unreserved argument", {"--verbose"}, review, Expect::refused},
        {"review build, file argument", {"/tmp/a.m4a"}, review, Expect::refused},
        {"review build, review argument twice",
         {"--review-mode", "--review-mode"},
         review,
         Expect::refused},
        {"review id compared exactly",
         {},
         std::optional<std::string>("com.sorvel.Review"),
         Expect::production},
    };
    // One valid checkout serves all the rows, so a refusal here can come only from the arguments.
    TemporaryDirectory folder("checkout");
    const fs::path checkout = makeCheckout(folder / "sorvel");
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Stays empty when resolve throws. The ASSERT_FALSE in the branches below leaves the test
        // before an empty optional could be dereferenced.
        std::optional<AppRuntimeConfiguration> configuration;
        const auto refused = refusal([&] {
            configuration = resolve(testCase.arguments, testCase.bundleIdentifier, checkout);
        });
        switch (testCase.expected) {
        case Expect::production:
            ASSERT_FALSE(refused);
            EXPECT_EQ(*configuration, AppRuntimeConfiguration::production());
            break;
        case Expect::review:
            ASSERT_FALSE(refused);
            EXPECT_EQ(*configuration, AppRuntimeConfiguration::review(
                                          checkout / "build" / "ui-review" / fixedRunFolder));
            break;
        case Expect::refused:
            // An accepted launch leaves refused empty, which does not equal the case, so it fails
            // here as well.
            EXPECT_EQ(refused, Error::Case::invalidReviewArguments);
            break;
        }
    }
}

// Calls the class directly, because the helper above would add a program path and the list would
// no longer be empty.
TEST(AppRuntimeConfiguration, AnEmptyArgumentListIsProduction) {
    TemporaryDirectory folder("checkout");
    EXPECT_EQ(AppRuntimeConfiguration::resolve({.arguments = {},
                                                .bundleIdentifier = "com.sorvel.app",
                                                .repository = makeCheckout(folder / "c"),
                                                .runID = fixedRunID}),
              AppRuntimeConfiguration::production());
}

TEST(AppRuntimeConfiguration, ReviewFolderIsTheRunIdBelowBuildUiReviewAndNothingIsCreated) {
    TemporaryDirectory folder("checkout");
    const fs::path checkout = makeCheckout(folder / "sorvel");
    // The checkout is passed as ".../sorvel/./" to show that the dot and the trailing separator
    // are gone from the resulting root.
    const auto configuration = resolve({"--review-mode"}, "com.sorvel.app", checkout / "." / "");
    EXPECT_EQ(configuration.kind(), AppRuntimeConfiguration::Kind::review);
    // Compared as text, because path equality goes by components and would overlook a doubled
    // separator.
    EXPECT_EQ(configuration.root().string(),
              checkout.string() + "/build/ui-review/" + fixedRunFolder);
    // Resolving only computes the path; not even the "build" folder may appear.
    EXPECT_FALSE(fs::exists(checkout / "build"));

    // Another run id gives a sibling folder: the last component differs and the parent is the
    // same, so two review runs do not share a root.
    const auto other = AppRuntimeConfiguration::resolve({.arguments = {"sorvel", "--review-mode"},
                                                         .bundleIdentifier = std::nullopt,
                                                         .repository = checkout,
                                                         .runID = QUuid::createUuid()});
    EXPECT_NE(other.root(), configuration.root());
    EXPECT_EQ(other.root().parent_path(), configuration.root().parent_path());
}

TEST(AppRuntimeConfiguration, UnsafeCheckoutsAreRefused) {
    TemporaryDirectory folder("checkout");
    const fs::path real = makeCheckout(folder / "real");
    // The link's target is a valid checkout, so the refusal must come from the link itself and not
    // from a missing CMakeLists.txt.
    fs::create_directory_symlink(real, folder / "linked");
    fs::create_directories(folder / "bare");
    const fs::path outside = folder / "outside";
    // With this folder in place, "build/ui-review" exists when followed through the "build" link
    // below. A check for mere existence would accept it.
    fs::create_directories(outside / "ui-review");

    const fs::path buildLinked = makeCheckout(folder / "build-linked");
    fs::create_directory_symlink(outside, buildLinked / "build");
    const fs::path reviewLinked = makeCheckout(folder / "review-linked");
    fs::create_directories(reviewLinked / "build");
    fs::create_directory_symlink(outside / "ui-review", reviewLinked / "build" / "ui-review");
    const fs::path dangling = makeCheckout(folder / "dangling");
    // A check that follows links sees nothing at "build" and would take it for a folder not
    // created yet. The link itself has to be examined.
    fs::create_directory_symlink(folder / "nowhere", dangling / "build");

    const std::vector<std::pair<const char*, fs::path>> cases = {
        {"checkout reached through a link", folder / "linked"},
        {"link at build", buildLinked},
        {"link at build/ui-review", reviewLinked},
        {"dangling link at build", dangling},
        {"missing checkout", folder / "missing"},
        {"folder without CMakeLists.txt", folder / "bare"},
        {"relative checkout", fs::path("real")},
    };
    // Each folder is tried on both ways into review, by the argument and by the application id, so
    // that neither can skip the checkout test.
    for (const auto& [name, repository] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(refusal([&] { resolve({"--review-mode"}, std::nullopt, repository); }),
                  Error::Case::unsafeReviewRoot);
        EXPECT_EQ(refusal([&] { resolve({}, "com.sorvel.review", repository); }),
                  Error::Case::unsafeReviewRoot);
        // Production never looks at the checkout.
        EXPECT_FALSE(refusal([&] { resolve({}, "com.sorvel.app", repository); }));
    }
    // The folder behind the links is still empty, so no refused launch wrote through them.
    EXPECT_TRUE(fs::is_empty(outside / "ui-review"));
}

// The answer is wider than the method's name: false is given only for a path strictly below the
// root with no link on the way, the root included. The root itself and anything outside it give
// true, as a link does. Components that do not exist are no obstacle.
TEST(AppRuntimeConfiguration, SymlinkTestFollowsTheEdgeCases) {
    TemporaryDirectory folder("links");
    const fs::path root = folder / "root";
    fs::create_directories(root / "plain" / "deeper");
    fs::create_directories(folder / "elsewhere");
    fs::create_directory_symlink(folder / "elsewhere", root / "link");
    fs::create_directory_symlink(folder / "nowhere", root / "dangling");
    fs::create_directory_symlink(root, folder / "root-link");
    // Its text begins with the text of "root", so a comparison of string prefixes would place it
    // inside. Comparing whole components does not.
    fs::create_directories(folder / "rootX" / "a");

    struct Case {
        const char* name;
        fs::path candidate;
        fs::path root;
        bool expected;
    };
    // Dots are resolved before the comparison: "root/plain/./../plain" becomes "root/plain" and
    // gives false, while "root/../elsewhere" lands beside the root and gives true. The filesystem
    // root gives true as either argument, even with an ordinary folder as the candidate.
    const std::vector<Case> cases = {
        {"plain folder below", root / "plain", root, false},
        {"missing components below", root / "plain" / "missing" / "deeper", root, false},
        {"existing deeper folder", root / "plain" / "deeper", root, false},
        {"the root itself", root, root, true},
        {"outside the root", folder / "elsewhere", root, true},
        {"sibling sharing the prefix", folder / "rootX" / "a", root, true},
        {"parent of the root", folder.path(), root, true},
        {"link below the root", root / "link" / "x", root, true},
        {"the candidate is a link", root / "link", root, true},
        {"dangling link on the way", root / "dangling" / "x", root, true},
        {"the root is a link", folder / "root-link" / "plain", folder / "root-link", true},
        {"trailing separators ignored", fs::path(root.string() + "/plain/"),
         fs::path(root.string() + "/"), false},
        {"dot components ignored", root / "plain" / "." / ".." / "plain", root / ".", false},
        {"dot-dot leaving the root", root / ".." / "elsewhere", root, true},
        {"filesystem root as root", root / "plain", fs::path("/"), true},
        {"filesystem root as candidate", fs::path("/"), root, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(
            AppRuntimeConfiguration::containsSymlinkComponent(testCase.candidate, testCase.root),
            testCase.expected);
    }
}

TEST(AppRuntimeConfiguration, CheckoutRootIsTheSourceTreeThisWasBuiltFrom) {
    // The expected path is fixed at compile time through the SORVEL_SOURCE_DIR macro.
    EXPECT_EQ(AppRuntimeConfiguration::sourceRepository(), fs::path(SORVEL_SOURCE_DIR));
    EXPECT_TRUE(
        AppRuntimeConfiguration::isTrustedCheckout(AppRuntimeConfiguration::sourceRepository()));
}

// The entries return different numbers and record their calls. The numbers show that launch passes
// the entry's result on, and the list shows that each launch ran one entry and that review
// received its root unchanged.
TEST(AppRuntimeConfiguration, LaunchCallsTheEntryOfItsMode) {
    std::vector<std::string> calls;
    const auto production = [&] {
        calls.push_back("production");
        return 3;
    };
    const auto review = [&](const fs::path& root) {
        calls.push_back("review " + root.string());
        return 4;
    };
    EXPECT_EQ(AppRuntimeConfiguration::production().launch(production, review), 3);
    EXPECT_EQ(AppRuntimeConfiguration::review("/r/build/ui-review/A").launch(production, review),
              4);
    EXPECT_EQ(calls, (std::vector<std::string>{"production", "review /r/build/ui-review/A"}));
}

} // namespace
} // namespace sorvel
