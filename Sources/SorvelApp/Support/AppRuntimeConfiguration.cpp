/*
 * Decides between normal and review mode and, for review, works out the run's folder and checks
 * it. resolve drops the program path, lets asksForReviewMode judge the remaining arguments, then
 * tests the checkout and the folder below it before returning a value that launch acts on. The
 * path checks compare text, so they first bring both sides into the same standardized form.
 */
#include "SorvelApp/Support/AppRuntimeConfiguration.hpp"

#include "SorvelCore/Support/WithoutTrailingSeparators.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace sorvel {

namespace {

using std::filesystem::path;

// lstat examines the link itself, where stat would follow it. A failed call counts as no link,
// which a run folder that does not exist yet relies on.
bool isSymbolicLink(const path& value) {
    struct stat info {};
    return lstat(value.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// With a null buffer realpath allocates the result, which must be released with free. It fails
// when a component does not exist, giving nullopt.
std::optional<path> resolvedPath(const path& value) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(value.c_str(), nullptr),
                                                               &std::free);
    if (!resolved)
        return std::nullopt;
    return path(resolved.get());
}

bool beginsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Expects the arguments without the program path. A review build accepts none or exactly
// "--review-mode". Other builds run normally unless an argument starts with "--review"; then
// "--review-mode" alone is accepted, while "--reviewer" or "--review-mode x" throws.
bool asksForReviewMode(const std::vector<std::string>& arguments, bool reviewBuild) {
    using Error = AppRuntimeConfiguration::ConfigurationError;
    const bool onlyReviewArgument =
        arguments.size() == 1 && arguments.front() == AppRuntimeConfiguration::reviewArgument;
    if (reviewBuild) {
        if (arguments.empty() || onlyReviewArgument)
            return true;
        throw Error(Error::Case::invalidReviewArguments);
    }
    const bool anyReserved = std::any_of(arguments.begin(), arguments.end(), [](const auto& a) {
        return beginsWith(a, AppRuntimeConfiguration::reservedArgumentPrefix);
    });
    if (!anyReserved)
        return false;
    if (onlyReviewArgument)
        return true;
    throw Error(Error::Case::invalidReviewArguments);
}

} // namespace

const char* AppRuntimeConfiguration::ConfigurationError::what() const noexcept {
    switch (case_) {
    case Case::invalidReviewArguments:
        return "Review mode accepts only --review-mode. Normal operation was not started.";
    case Case::unsafeReviewRoot:
        return "The isolated review directory must be inside this checkout and must not use "
               "symlinks.";
    }
    return "";
}

AppRuntimeConfiguration AppRuntimeConfiguration::review(std::filesystem::path root) {
    AppRuntimeConfiguration configuration;
    configuration.kind_ = Kind::review;
    configuration.root_ = std::move(root);
    return configuration;
}

// Works on the text alone, so nothing has to exist: "/a/x/../b/" becomes "/a/b".
std::filesystem::path AppRuntimeConfiguration::standardized(const std::filesystem::path& value) {
    return path(withoutTrailingSeparators(value.lexically_normal()));
}

std::filesystem::path AppRuntimeConfiguration::sourceRepository() {
    // File name, Support, SorvelApp, Sources.
    path checkout(SORVEL_RUNTIME_CONFIGURATION_SOURCE);
    // Four steps lead from "/src/Sources/SorvelApp/Support/" plus the file name up to "/src". The
    // count has to change if this source file moves to another depth.
    for (int component = 0; component < 4; ++component)
        checkout = checkout.parent_path();
    return checkout;
}

AppRuntimeConfiguration AppRuntimeConfiguration::resolve(const ResolveRequest& request) {
    std::vector<std::string> arguments = request.arguments;
    // Erasing from an empty vector would be undefined, so an empty list is left alone.
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    // An absent identifier compares unequal to any string, so it never counts as a review build.
    const bool reviewBuild = request.bundleIdentifier == std::string(reviewBundleIdentifier);
    if (!asksForReviewMode(arguments, reviewBuild))
        return production();

    const path checkout = standardized(request.repository);
    const std::string runFolder =
        request.runID.toString(QUuid::WithoutBraces).toUpper().toStdString();
    const path root = checkout / "build" / "ui-review" / runFolder;
    // The first test covers the checkout and the folders above it, the second the folders from the
    // checkout down to the run folder.
    if (!isTrustedCheckout(checkout) || containsSymlinkComponent(root, checkout))
        throw ConfigurationError(ConfigurationError::Case::unsafeReviewRoot);
    return review(root);
}

bool AppRuntimeConfiguration::containsSymlinkComponent(const std::filesystem::path& candidate,
                                                       const std::filesystem::path& root) {
    const std::string rootPath = standardized(root).string();
    path current = standardized(candidate);
    // The added slash keeps a sibling out: for root "/a/b", "/a/bc" does not match. The root
    // itself does not match either.
    if (!beginsWith(current.string(), rootPath + "/"))
        return true;
    if (current == "/")
        return false;
    while (true) {
        if (isSymbolicLink(current))
            return true;
        // Compared after the link test, so the root is examined too: from "/a/b/c" with root "/a"
        // the loop tests "/a/b/c", "/a/b" and "/a".
        if (current.string() == rootPath)
            return false;
        current = current.parent_path();
        if (current == "/")
            return false;
    }
}

bool AppRuntimeConfiguration::isTrustedCheckout(const std::filesystem::path& repository) {
    if (!repository.is_absolute())
        return false;
    const path checkout = standardized(repository);
    const auto resolved = resolvedPath(checkout);
    // A link anywhere in the path makes the resolved form differ from the given one.
    if (!resolved || *resolved != checkout)
        return false;
    struct stat info {};
    // Because lstat is used, a CMakeLists.txt that is itself a symbolic link is not a regular file
    // and is refused.
    return lstat((checkout / "CMakeLists.txt").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int AppRuntimeConfiguration::launch(
    const std::function<int()>& production,
    const std::function<int(const std::filesystem::path& root)>& review) const {
    return kind_ == Kind::production ? production() : review(root_);
}

} // namespace sorvel
