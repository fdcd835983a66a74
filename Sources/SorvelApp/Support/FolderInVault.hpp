#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace sorvel {

// Folders Sorvel makes inside the vault (the watch folder, a relative output folder). A vault on
// a drive not mounted must stay missing: a stand-in folder at its place would take the notes and
// be hidden once the drive is mounted over it. So only the levels below a vault are ever made,
// never the vault or anything above it.
namespace FolderInVault {

// The levels of `folder` below `vault`, compared by their names alone (trailing separators do
// not count); none when `folder` is the vault itself or lies elsewhere.
std::optional<std::filesystem::path> levelsBelow(const std::filesystem::path& folder,
                                                 const std::filesystem::path& vault);

// Makes the levels below the vault one at a time, leaving those that exist, and stops at the
// first that fails: should the vault go meanwhile, its first level cannot be made and the vault
// is not brought back. The error of the level that failed; none when all are there. Blocks.
std::error_code makeLevelsBelow(const std::filesystem::path& vault,
                                const std::filesystem::path& levels);

// A folder (a link to one counts); false for anything else or nothing.
bool isFolder(const std::filesystem::path& path);

} // namespace FolderInVault
} // namespace sorvel
