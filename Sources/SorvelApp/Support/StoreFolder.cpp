// Fallback folders for stores whose default folder cannot be resolved. They live in the user's
// own cache folder: the shared /tmp would let another user pre-create or watch them.
#include "SorvelApp/Support/StoreFolder.hpp"

#include "SorvelCore/Support/PrivateFallbackFolder.hpp"

namespace sorvel::StoreFolder {

std::optional<std::filesystem::path>
resolve(const std::function<std::filesystem::path()>& resolveDefault,
        const std::string& fallbackName, const LogSink& log) {
    try {
        return resolveDefault();
    } catch (const std::exception&) {
        // The default folder is unavailable; the store moves to its private fallback.
    }
    std::string problem;
    if (auto folder = privateFallbackFolder(fallbackName, &problem))
        return folder;
    if (log)
        log("[AppEnvironment] No folder for " + fallbackName + ": " + problem +
            "; its writes will fail");
    return std::nullopt;
}

} // namespace sorvel::StoreFolder
