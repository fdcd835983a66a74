#include "SorvelApp/Support/NotesDestination.hpp"

#include "SorvelApp/Support/UserFolderPath.hpp"
#include "SorvelCore/VaultWriter/VaultProbe.hpp"

namespace sorvel::NotesDestination {

std::optional<std::filesystem::path> resolve(const AppSettingsStore& settings) {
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

std::vector<std::filesystem::path> vaultFolders(const AppSettingsStore& settings) {
    const auto vaultPath = settings.vaultPath();
    if (!vaultPath || vaultPath->empty())
        return {};
    const auto vault = UserFolderPath::resolve(*vaultPath);
    if (!vault)
        return {};
    std::vector<std::filesystem::path> folders{*vault};
    if (const auto destination = resolve(settings); destination && *destination != *vault)
        folders.push_back(*destination);
    return folders;
}

VaultReachabilityResult probeVault(const AppSettingsStore& settings) {
    const auto destination = resolve(settings);
    if (!destination)
        return VaultReachabilityResult::unreachable(noVaultReason);
    return VaultProbe::check(*destination);
}

std::filesystem::path historyURLForQueued(const std::optional<std::filesystem::path>& destination,
                                          const std::string& filename) {
    if (destination)
        return *destination / filename;
    return std::filesystem::absolute(std::filesystem::path(filename));
}

} // namespace sorvel::NotesDestination
