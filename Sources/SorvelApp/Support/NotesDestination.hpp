#pragma once

#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelCore/VaultWriter/VaultPlace.hpp"
#include "SorvelCore/VaultWriter/VaultReachabilityResult.hpp"
#include "SorvelCore/VaultWriter/VaultWriter.hpp"

#include <filesystem>
#include <functional>
#include <memory>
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

// Where a note recorded at `note` is now, spelled as the current vault folders are: the vault's
// memory of the folder it moved from (VaultPlace::noteNow), and for a file that lies in one of
// vaultFolders() by its real path but was recorded by another (a link on the way to it, or its
// real path while the vault is set through a link) that folder's path to it. The note itself
// otherwise. Blocks on the file system; any thread.
std::filesystem::path notePathNow(const AppSettingsStore& settings,
                                  const std::filesystem::path& note);

// The vault folder of the settings alone (no output folder); nothing without a vault path.
// Nothing is checked on disk. Any thread.
std::optional<std::filesystem::path> vault(const AppSettingsStore& settings);

// Whether the folder at the vault path is the vault the user chose: the settings' vault place
// judges it (a question: nothing is learned); none without a vault path. Every "is the vault
// there?" of the application asks that one place. Blocks; any thread.
std::optional<VaultPlace::Judgement> judgeVault(const AppSettingsStore& settings);

// judgeVault() says the vault is there.
bool isVaultThere(const AppSettingsStore& settings);

// resolve(), for a caller about to write there: a relative output folder that is missing is
// created first, one level at a time below the vault, and only while the vault is there
// (never the vault or anything above it; a vault that vanishes meanwhile stops the creation).
// Failures are left to the write that follows. Blocks on the file system; any thread.
std::optional<std::filesystem::path> prepareForWriting(const AppSettingsStore& settings);

// The note writer of the application: the production one, refusing every write (as the
// vaultUnwritable the callers queue the note on) while a folder stands in for the vault. The
// settings are read at each write. Any thread.
VaultWriter writer(std::shared_ptr<const AppSettingsStore> settings);

// The vault error presenter's probe, and the sighting that teaches the vault place what the
// vault is. Unreachable with noVaultReason without a destination, with the vault identity's
// reason while a folder stands in for the vault or the vault's drive is away, and with the vault
// probe's reason while the vault folder cannot take notes. With the vault there, the output
// folder: a missing relative one counts as usable (the next write creates it); one missing
// outside the vault, something other than a folder, a dangling link or an unwritable folder is
// outputFolderUnusable with a reason naming it, and one inside the vault standing in for a drive
// or share of its own that is away is outputFolderAway. A vault path that now leads to another
// folder of the vault's disk is unreachable with Away::changed. The sighting that learns a drive
// mounted over a provisional vault names the notes written into the folder under it (hiddenNotes).
// Blocks on the file system; any thread.
VaultReachabilityResult probeVault(AppSettingsStore& settings);

// Why notes cannot go to the output folder while its own drive or share is away, as the probe
// tells it; none while the vault is not there (the vault's line tells that) or the output
// folder is no such stand-in. A question: nothing is learned. Blocks; any thread.
std::optional<std::string> outputFolderAwayReason(const AppSettingsStore& settings);
// The same from the resolved folders, for a worker that must not hold the settings.
std::optional<std::string>
outputFolderAwayReason(const std::optional<std::filesystem::path>& destination,
                       const std::optional<std::filesystem::path>& vaultFolder,
                       const VaultPlace& place);

// The short words Home's chip and the panel's banner give a vault kept away by another drive or
// share mounted over its folder, and by its drive mounted at another folder.
inline constexpr const char* coveredVaultText = "Another drive covers the vault";
inline constexpr const char* vaultElsewhereText = "Vault drive mounted elsewhere";

// What the user can do about a folder standing in for the vault, outside Settings → Vault.
inline constexpr const char* chooseAgainAdvice =
    " If this folder is your vault now, choose it again in Settings → Vault.";

// The Home notice's word that the user saw the notes a drive mounted over the vault folder hid:
// the vault's memory forgets them. Blocks on the memory file.
std::function<void(const std::vector<std::string>& notes)>
hiddenNotesSeen(std::shared_ptr<AppSettingsStore> settings);

// Where a queued note will be once the queue reaches the vault: the destination joined with
// the file name, or without a destination the file name against the current folder.
std::filesystem::path historyURLForQueued(const std::optional<std::filesystem::path>& destination,
                                          const std::string& filename);

inline constexpr const char* noVaultReason =
    "No vault folder configured yet -- finish onboarding or choose one in Settings.";

} // namespace NotesDestination
} // namespace sorvel
