/*
 * Sorts out which folder entries are worth importing, from the text of their path, then a look at
 * the file itself, and the ledger last. The failed folder is compared as plain text, so the path
 * passed in must be the one failedFolderPath makes, in the same form the entry is brought to here.
 */
#include "SorvelCore/WatchFolder/WatchFileEligibility.hpp"

#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/Support/WithoutTrailingSeparators.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace sorvel::WatchFileEligibility {

namespace {

std::string standardizedText(const std::filesystem::path& path) {
    return withoutTrailingSeparators(path.lexically_normal());
}

bool endsWith(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

} // namespace

std::filesystem::path failedFolderPath(const std::filesystem::path& watchFolder) {
    return standardizedText(watchFolder / "failed");
}

bool isEligibleCandidate(const std::filesystem::path& entry,
                         const std::filesystem::path& failedDirPath,
                         const WatchFolderLedger& ledger) {
    const std::string path = standardizedText(entry);
    const std::string& failed = failedDirPath.native();
    if (path == failed)
        return false;
    // The "/" test keeps siblings that only share the beginning: with "/w/failed", the entry
    // "/w/failed-calls/a.m4a" has "-" at index 9 and goes on to the next rules.
    if (path.size() > failed.size() && path.compare(0, failed.size(), failed) == 0 &&
        path[failed.size()] == '/')
        return false;

    // With the error code, a file that vanishes or cannot be looked at is refused instead of
    // throwing.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
        return false;

    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
    if (name.starts_with('.'))
        return false;
    if (endsWith(name, ".error.txt"))
        return false;
    for (std::string_view ending : {".download", ".tmp", ".part", ".icloud"})
        if (endsWith(name, ending))
            return false;

    // Only the part after the last dot counts, so "memo.2.M4A" is compared as "m4a"; a name
    // without a dot is refused.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string extension =
        UnicodeText::lowercased(UnicodeText::repaired(name.substr(dot + 1)));
    if (std::find(audioExtensions.begin(), audioExtensions.end(), extension) ==
        audioExtensions.end())
        return false;

    return !ledger.isProcessed(path);
}

} // namespace sorvel::WatchFileEligibility
