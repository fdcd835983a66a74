/*
 * Answers where one path lies relative to another, and makes missing folders below a vault without
 * making the vault itself. The lexical functions compare normalised spellings and don't touch the
 * disk. isAtOrBelow and levelsBelow try that comparison first and walk the links through resolved
 * only when it finds nothing.
 */
#include "SorvelCore/VaultWriter/VaultPaths.hpp"

#include "SorvelCore/Support/WithoutTrailingSeparators.hpp"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sorvel::VaultPaths {

namespace {

// As the kernel: a longer chain of links is a loop.
constexpr int linksFollowed = 40;

std::filesystem::path normalKey(const std::filesystem::path& path) {
    return withoutTrailingSeparators(path.lexically_normal());
}

} // namespace

// Compares whole components: "/vault2" relative to "/vault" is "../vault2", so it is outside.
// Equal paths give "." and count as inside; an absolute path against a relative one gives an empty
// result and does not.
bool lexicallyInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const auto relative = normalKey(inner).lexically_relative(normalKey(outer));
    return !relative.empty() && *relative.begin() != "..";
}

bool strictlyInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    return lexicallyInside(inner, outer) && normalKey(inner) != normalKey(outer);
}

std::optional<std::filesystem::path> lexicalLevelsBelow(const std::filesystem::path& folder,
                                                        const std::filesystem::path& vault) {
    const std::filesystem::path relative = normalKey(folder).lexically_relative(normalKey(vault));
    if (relative.empty() || relative == "." || *relative.begin() == "..")
        return std::nullopt;
    return relative;
}

std::string key(const std::filesystem::path& vault) {
    return withoutTrailingSeparators(vault);
}

// Walks the path part by part, putting a link's target back on the stack in its place. With
// "/a/link" leading to "../b", "/a/link/x" goes to "/a", back to "/", then "/b" and "/b/x".
std::filesystem::path resolved(const std::filesystem::path& path) {
    if (!path.is_absolute())
        return path;
    try {
        // Parts still to walk, the next one last.
        std::vector<std::string> pending;
        const auto push = [&pending](const std::filesystem::path& parts) {
            std::vector<std::string> names;
            for (const auto& part : parts.relative_path())
                names.push_back(part.string());
            pending.insert(pending.end(), names.rbegin(), names.rend());
        };
        push(path);
        std::filesystem::path current = "/";
        int links = 0;
        while (!pending.empty()) {
            const std::string part = std::move(pending.back());
            pending.pop_back();
            if (part.empty() || part == ".")
                continue;
            // Applied after the links before it are followed, so it climbs from a link's target,
            // not from the folder holding the link. At "/" it stays there.
            if (part == "..") {
                current = current.parent_path();
                continue;
            }
            const auto next = current / part;
            char target[PATH_MAX];
            const ssize_t length =
                links < linksFollowed ? ::readlink(next.c_str(), target, sizeof target) : -1;
            // An ordinary or missing entry, a target that fills the buffer and may be cut short,
            // or a spent link budget: the part is kept as written.
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
                current = next;
                continue;
            }
            ++links;
            const std::filesystem::path destination(std::string(target, length));
            // A relative target continues from the link's own folder, which current still names.
            if (destination.is_absolute())
                current = "/";
            push(destination);
        }
        return current;
    } catch (const std::exception&) {
        return path.lexically_normal();
    }
}

bool isAtOrBelow(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    return lexicallyInside(inner, outer) || lexicallyInside(resolved(inner), resolved(outer));
}

std::optional<std::filesystem::path> levelsBelow(const std::filesystem::path& folder,
                                                 const std::filesystem::path& vault) {
    if (auto levels = lexicalLevelsBelow(folder, vault))
        return levels;
    return lexicalLevelsBelow(resolved(folder), resolved(vault));
}

// Climbs from the folder to the first level that exists. lstat makes a dangling link count as
// existing.
bool setUpWouldMakeVault(const std::filesystem::path& folder, const std::filesystem::path& vault) {
    for (std::filesystem::path level = folder; level.has_relative_path();
         level = level.parent_path()) {
        struct stat entry {};
        if (::lstat(level.c_str(), &entry) == 0)
            return false; // it and everything above it are there
        if (isAtOrBelow(vault, level))
            return true;
    }
    return false;
}

std::error_code makeLevelsBelow(const std::filesystem::path& vault,
                                const std::filesystem::path& levels) {
    std::error_code error;
    std::filesystem::path current = vault;
    for (const auto& level : levels) {
        current /= level;
        // False without an error means the folder was already there, which is fine. A missing
        // parent is an error, as create_directory makes one level only.
        if (!std::filesystem::create_directory(current, error) && error)
            return error;
    }
    return {};
}

bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

} // namespace sorvel::VaultPaths
