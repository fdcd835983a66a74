/*
 * Finds the folders between a vault and a folder inside it by path text alone, and creates such
 * levels one by one under the vault.
 */
#include "SorvelApp/Support/FolderInVault.hpp"

#include <string>

namespace sorvel::FolderInVault {

namespace {

// "/a/b/" and "/a/b" name one folder; lexical comparison would tell them apart.
std::filesystem::path comparable(const std::filesystem::path& path) {
    std::string text = path.lexically_normal().string();
    // The size check keeps the root "/" from being stripped to nothing.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

std::optional<std::filesystem::path> levelsBelow(const std::filesystem::path& folder,
                                                 const std::filesystem::path& vault) {
    const std::filesystem::path relative = comparable(folder).lexically_relative(comparable(vault));
    // Against the vault "/v", "/v/a/b" gives "a/b", "/v" gives "." and "/w" gives "../w"; only the
    // first passes.
    if (relative.empty() || relative == "." || *relative.begin() == "..")
        return std::nullopt;
    return relative;
}

std::error_code makeLevelsBelow(const std::filesystem::path& vault,
                                const std::filesystem::path& levels) {
    std::error_code error;
    std::filesystem::path current = vault;
    for (const auto& level : levels) {
        current /= level;
        // An existing folder returns false without an error, so only both together stop the walk.
        if (!std::filesystem::create_directory(current, error) && error)
            return error;
    }
    return {};
}

bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

} // namespace sorvel::FolderInVault
