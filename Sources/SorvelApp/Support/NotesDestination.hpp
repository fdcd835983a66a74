#pragma once

#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelCore/VaultWriter/VaultReachabilityResult.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

// Where notes are written, as the vault settings say, and the vault probe built on it.
namespace NotesDestination {

// The folder notes are written to: nothing without a vault path (absent, empty, or relative
// other than a leading "~", which stands for HOME); the vault itself without an output folder;
// an output folder starting with "/" as it is; any other output folder inside the vault.
// Strings are used as they are (no trimming); nothing is checked on disk. Any thread.
std::optional<std::filesystem::path> resolve(const AppSettingsStore& settings);

// The folders of the current vault, where the note writer puts its files: the vault folder
// and, when it is another folder, the notes folder of resolve(). Empty without a vault path.
// Any thread.
std::vector<std::filesystem::path> vaultFolders(const AppSettingsStore& settings);

// The vault error presenter's probe: the destination's reachability, or unreachable with
// noVaultReason when there is no destination. Blocks on the file system; any thread.
VaultReachabilityResult probeVault(const AppSettingsStore& settings);

// Where a queued note will be once the queue reaches the vault: the destination joined with
// the file name, or without a destination the file name against the current folder.
std::filesystem::path historyURLForQueued(const std::optional<std::filesystem::path>& destination,
                                          const std::string& filename);

inline constexpr const char* noVaultReason =
    "No vault folder configured yet -- finish onboarding or choose one in Settings.";

} // namespace NotesDestination
} // namespace sorvel
