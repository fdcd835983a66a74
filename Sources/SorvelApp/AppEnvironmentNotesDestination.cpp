// Where notes go, and the vault probe built on it.
#include "SorvelApp/AppEnvironment.hpp"

#include "SorvelApp/Support/UserFolderPath.hpp"
#include "SorvelCore/VaultWriter/VaultProbe.hpp"

namespace sorvel {

// Turns the settings into the folder notes are written to, and probes that folder, not the vault
// root. With a vault resolved to /home/u/V, the output folder Meetings gives /home/u/V/Meetings,
// /srv/notes is taken as it is, and an empty one gives the vault. Without a usable vault path even
// an absolute output folder gives nothing.
std::optional<std::filesystem::path>
AppEnvironment::resolveNotesDestination(const AppSettingsStore& settings) {
    const auto vaultPath = settings.vaultPath();
    if (!vaultPath || vaultPath->empty())
        return std::nullopt;
    const auto vault = UserFolderPath::resolve(*vaultPath);
    if (!vault)
        return std::nullopt;
    const auto outputFolder = settings.outputFolder();
    if (!outputFolder || outputFolder->empty())
        return vault;
    if (outputFolder->front() == '/')
        return std::filesystem::path(*outputFolder);
    return *vault / *outputFolder;
}

VaultReachabilityResult AppEnvironment::probeVault(const AppSettingsStore& settings) {
    const auto destination = resolveNotesDestination(settings);
    if (!destination)
        return VaultReachabilityResult::unreachable(noVaultReason);
    return VaultProbe::check(*destination);
}

} // namespace sorvel
