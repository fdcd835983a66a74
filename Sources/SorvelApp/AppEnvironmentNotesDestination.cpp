// Where notes go, and the vault probe built on it.
#include "SorvelApp/AppEnvironment.hpp"

#include "SorvelCore/Support/XDGPaths.hpp"
#include "SorvelCore/VaultWriter/VaultProbe.hpp"

namespace sorvel {

namespace {

// The vault folder of a stored path: absolute as it is; "~" or "~/…" under HOME. Any other
// relative path would depend on the process's working folder, so it counts as no vault.
std::optional<std::filesystem::path> vaultFolder(const std::string& stored) {
    if (stored.front() == '/')
        return std::filesystem::path(stored);
    if (stored == "~" || stored.rfind("~/", 0) == 0) {
        const auto home = XDGPaths::home();
        if (!home)
            return std::nullopt;
        const std::string rest = stored.size() > 2 ? stored.substr(2) : std::string();
        return rest.empty() ? *home : *home / rest;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path>
AppEnvironment::resolveNotesDestination(const AppSettingsStore& settings) {
    const auto vaultPath = settings.vaultPath();
    if (!vaultPath || vaultPath->empty())
        return std::nullopt;
    const auto vault = vaultFolder(*vaultPath);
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
