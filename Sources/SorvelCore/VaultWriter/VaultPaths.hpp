#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace sorvel {

// Paths in and around the vault, as written and with their links followed. Never throw; any
// thread; those that look at the disk block briefly.
namespace VaultPaths {

// The path with every link on it followed as far as it leads (the rest as written) and "."
// and ".." taken away; relative paths are returned as they are.
std::filesystem::path resolved(const std::filesystem::path& path);
// Whether `inner` is `outer` or lies below it, as written or with links followed.
bool isAtOrBelow(const std::filesystem::path& inner, const std::filesystem::path& outer);
// The vault path as its memory is keyed (no trailing separators).
std::string key(const std::filesystem::path& vault);

// As written only: `inner` is `outer` or below it; strictly below it.
bool lexicallyInside(const std::filesystem::path& inner, const std::filesystem::path& outer);
bool strictlyInside(const std::filesystem::path& inner, const std::filesystem::path& outer);
// As written only: the levels of `folder` below `vault`; none when it is the vault or lies
// elsewhere.
std::optional<std::filesystem::path> lexicalLevelsBelow(const std::filesystem::path& folder,
                                                        const std::filesystem::path& vault);

// Set-up inside the vault (the watch folder, a relative output folder): only levels below the
// vault are ever made, never the vault or anything above it. The levels of `folder` below
// `vault` as written, or else with links followed; none when it is the vault or lies
// elsewhere.
std::optional<std::filesystem::path> levelsBelow(const std::filesystem::path& folder,
                                                 const std::filesystem::path& vault);
// Whether making `folder` with its missing parents would make a level that is the vault or
// lies above it (its drive not mounted, say).
bool setUpWouldMakeVault(const std::filesystem::path& folder, const std::filesystem::path& vault);
// Makes the levels one at a time below the vault, stopping at the first that fails: should the
// vault go meanwhile, its first level cannot be made. The error of that level.
std::error_code makeLevelsBelow(const std::filesystem::path& vault,
                                const std::filesystem::path& levels);
// A folder (a link to one counts).
bool isFolder(const std::filesystem::path& path);

} // namespace VaultPaths
} // namespace sorvel
