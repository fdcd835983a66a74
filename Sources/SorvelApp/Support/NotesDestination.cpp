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

std::vector<std::filesystem::path> writtenFolders(const AppSettingsStore& settings) {
    std::vector<std::filesystem::path> folders;
    const auto vaultPath = settings.vaultPath();
    const auto vault = vaultPath ? UserFolderPath::resolve(*vaultPath) : std::nullopt;
    if (!vault)
        return folders;
    folders.push_back(*vault);
    if (const auto notes = resolve(settings); notes && *notes != *vault)
        folders.push_back(*notes);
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
