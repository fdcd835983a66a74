/*
 * Builds a folder path under the user's cache folder level by level, from the outside in, and
 * returns it only when each level was created or accepted. A refused level leaves its reason for
 * the caller.
 */
#include "SorvelCore/Support/PrivateFallbackFolder.hpp"

#include "SorvelCore/Support/XDGPaths.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvel {

namespace {

// Creates one private folder level, or accepts an existing real folder of ours (never a link).
bool ensurePrivateFolder(const std::filesystem::path& folder, std::string& problem) {
    // Creating comes before looking: mkdir fails with EEXIST for a link as well, so whatever
    // already has the name goes through the check below.
    if (::mkdir(folder.c_str(), 0700) == 0)
        return true;
    if (errno != EEXIST) {
        problem = folder.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    // lstat describes a link itself, not its target, so a link to a folder fails S_ISDIR.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        problem = folder.string() + ": not a folder of this user";
        return false;
    }
    return true;
}

} // namespace

std::optional<std::filesystem::path> privateFallbackFolder(const std::string& name,
                                                           std::string* problem) {
    std::string reason = "no cache folder (neither XDG_CACHE_HOME nor HOME is usable)";
    if (const auto cache = XDGPaths::cacheHome()) {
        // The error can be ignored because a missing cache folder makes the mkdir of the next
        // level fail, which reports it.
        std::error_code ignored;
        std::filesystem::create_directories(*cache, ignored);
        const std::filesystem::path sorvel = *cache / "Sorvel";
        const std::filesystem::path temporary = sorvel / "tmp";
        const std::filesystem::path folder = temporary / name;
        if (ensurePrivateFolder(sorvel, reason) && ensurePrivateFolder(temporary, reason) &&
            ensurePrivateFolder(folder, reason))
            return folder;
    }
    if (problem != nullptr)
        *problem = reason;
    return std::nullopt;
}

} // namespace sorvel
