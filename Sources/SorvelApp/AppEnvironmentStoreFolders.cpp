// Fallback folders for stores whose default folder cannot be resolved. They live in the user's
// own cache folder: the shared /tmp would let another user pre-create or watch them.
#include "SorvelApp/AppEnvironment.hpp"

#include "SorvelCore/Support/XDGPaths.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {

namespace {

// Creates one private folder level, or accepts an existing real folder of ours (never a link).
bool ensurePrivateFolder(const std::filesystem::path& folder, std::string& problem) {
    if (::mkdir(folder.c_str(), 0700) == 0)
        return true;
    if (errno != EEXIST) {
        problem = folder.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        problem = folder.string() + ": not a folder of this user";
        return false;
    }
    return true;
}

} // namespace

std::optional<std::filesystem::path>
AppEnvironment::storeDirectory(const std::function<std::filesystem::path()>& resolveDefault,
                               const std::string& fallbackName, const LogSink& log) {
    try {
        return resolveDefault();
    } catch (const std::exception&) {
        // The default folder is unavailable; the store moves to its private fallback.
    }
    std::string problem = "no cache folder (neither XDG_CACHE_HOME nor HOME is usable)";
    if (const auto cache = XDGPaths::cacheHome()) {
        std::error_code ignored;
        std::filesystem::create_directories(*cache, ignored);
        const std::filesystem::path sorvel = *cache / "Sorvel";
        const std::filesystem::path temporary = sorvel / "tmp";
        const std::filesystem::path folder = temporary / fallbackName;
        if (ensurePrivateFolder(sorvel, problem) && ensurePrivateFolder(temporary, problem) &&
            ensurePrivateFolder(folder, problem))
            return folder;
    }
    if (log)
        log("[AppEnvironment] No folder for " + fallbackName + ": " + problem +
            "; its writes will fail");
    return std::nullopt;
}

} // namespace sorvel
