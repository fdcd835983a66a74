#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace sorvel {

// Finds and removes what a process killed inside a write leaves behind: hidden temporary
// files of our own writers (notes in the vault, manifests, error sidecars) and Trash info files
// whose item never reached the Trash. Only names our writers make, only in the folder given,
// never a folder or a link, and only files last changed before `olderThan`, so a write that is
// still running elsewhere is left alone. Each operation returns the files it removed; a file
// it cannot remove is skipped. Synchronous; no state.
namespace LeftoverFiles {

// VaultWriter's temporary names, and those of earlier versions ("." + note name + ".tmp-" +
// UUID, possibly followed by ".tmp-" and six characters of a nested atomic write).
bool isVaultTemporaryName(std::string_view name);

// A temporary name of atomicWriteFile: its prefix and six letters or digits, or the form of
// earlier versions, "." + finalName + ".tmp-" + six letters or digits.
bool isAtomicWriteTemporaryName(std::string_view name, std::string_view finalName);

std::vector<std::filesystem::path> removeFromVault(const std::filesystem::path& vaultFolder,
                                                   std::filesystem::file_time_type olderThan);

// atomicWriteFile's temporary files in the session folder (the manifest's) and in its failed/
// (the sidecars').
std::vector<std::filesystem::path>
removeFromSessionFolder(const std::filesystem::path& sessionDir,
                        std::filesystem::file_time_type olderThan);

// Info files in trashFolder/info whose item is missing from trashFolder/files and whose
// original path lies inside `under`.
std::vector<std::filesystem::path> removeOrphanTrashInfo(const std::filesystem::path& trashFolder,
                                                         const std::filesystem::path& under,
                                                         std::filesystem::file_time_type olderThan);

} // namespace LeftoverFiles
} // namespace sorvel
