#pragma once

#include <QUuid>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

// Which of the two applications this process runs: the normal one, or the developer review
// mode in a fresh folder of its own inside the source checkout. Decided from the command line
// and the application id before any window, service or setting exists; resolving creates
// nothing on disk and needs no display. Plain value; every function may run on any thread.
class AppRuntimeConfiguration {
public:
    // A refused launch. what() is the message the launcher prints after "Sorvel: ".
    class ConfigurationError : public std::exception {
    public:
        enum class Case { invalidReviewArguments, unsafeReviewRoot };

        explicit ConfigurationError(Case errorCase) : case_(errorCase) {}
        Case errorCase() const { return case_; }
        const char* what() const noexcept override;

        friend bool operator==(const ConfigurationError& a, const ConfigurationError& b) {
            return a.case_ == b.case_;
        }

    private:
        Case case_;
    };

    enum class Kind { production, review };

    struct ResolveRequest {
        std::vector<std::string> arguments; // the whole argument list, program path first
        std::optional<std::string> bundleIdentifier;
        std::filesystem::path repository; // the checkout root
        QUuid runID;
    };

    static constexpr const char* reviewBundleIdentifier = "com.sorvel.review";
    static constexpr const char* reviewArgument = "--review-mode";
    static constexpr const char* reservedArgumentPrefix = "--review";

    static AppRuntimeConfiguration production() { return AppRuntimeConfiguration(); }
    static AppRuntimeConfiguration review(std::filesystem::path root);

    // The checkout this executable was built from: fixed at build time, never from a setting,
    // a variable or an argument.
    static std::filesystem::path sourceRepository();

    // The launch mode for the arguments and application id; a review run gets the folder
    // build/ui-review/<run id> of the repository. Throws ConfigurationError for a refused
    // argument list, and unsafeReviewRoot when the repository is not a trusted checkout or the
    // folder would leave it or pass through a symbolic link.
    static AppRuntimeConfiguration resolve(const ResolveRequest& request);

    // True when the candidate is not strictly below the root, or when the candidate or one of
    // its ancestors up to and including the root is a symbolic link. Both paths are taken in
    // lexically normal form (dot components and trailing separators dropped); components that
    // do not exist or cannot be examined count as no link.
    static bool containsSymlinkComponent(const std::filesystem::path& candidate,
                                         const std::filesystem::path& root);

    // The path without dot components and trailing separators: "/a/./b/" reads "/a/b".
    static std::filesystem::path standardized(const std::filesystem::path& value);

    // A checkout the review mode may write into: an absolute, existing folder that holds a
    // top-level CMakeLists.txt and whose path resolves to itself (no symbolic link on the way).
    static bool isTrustedCheckout(const std::filesystem::path& repository);

    Kind kind() const { return kind_; }
    // The review run's folder; empty for production.
    const std::filesystem::path& root() const { return root_; }

    // Calls the first entry for production, or the second with the review folder, and returns
    // what the called entry returns.
    int launch(const std::function<int()>& production,
               const std::function<int(const std::filesystem::path& root)>& review) const;

    friend bool operator==(const AppRuntimeConfiguration&,
                           const AppRuntimeConfiguration&) = default;

private:
    AppRuntimeConfiguration() = default;

    Kind kind_ = Kind::production;
    std::filesystem::path root_;
};

} // namespace sorvel
