/*
 * Maps a stored settings string to a folder path by its first characters alone.
 */
#include "SorvelApp/Support/UserFolderPath.hpp"

#include "SorvelCore/Support/XDGPaths.hpp"

namespace sorvel::UserFolderPath {

std::optional<std::filesystem::path> resolve(const std::string& stored) {
    if (stored.empty())
        return std::nullopt;
    if (stored.front() == '/')
        return std::filesystem::path(stored);
    // "~name/x" does not match and gives nothing, as does an unknown home.
    if (stored == "~" || stored.rfind("~/", 0) == 0) {
        const auto home = XDGPaths::home();
        if (!home)
            return std::nullopt;
        // "~" and "~/" both leave the rest empty and give home itself.
        const std::string rest = stored.size() > 2 ? stored.substr(2) : std::string();
        return rest.empty() ? *home : *home / rest;
    }
    return std::nullopt;
}

} // namespace sorvel::UserFolderPath
