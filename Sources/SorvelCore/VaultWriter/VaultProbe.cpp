#include "SorvelCore/VaultWriter/VaultProbe.hpp"

#include "SorvelCore/VaultWriter/RandomUUID.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvel::VaultProbe {

namespace {

// Creates the probe file; the error description on failure, empty on success.
std::string createEmptyFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::generic_category().message(errno);
    if (::close(fd) != 0) {
        const std::string error = std::generic_category().message(errno);
        ::unlink(file.c_str());
        return error;
    }
    return {};
}

} // namespace

VaultReachabilityResult check(const std::filesystem::path& folder) {
    const std::string path = folder.string();
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return VaultReachabilityResult::unreachable(
            "Vault folder does not exist: " + path + ". Create it first (mkdir -p '" + path +
            "') or pass a different --vault-folder / SORVEL_VAULT_FOLDER.");
    if (!S_ISDIR(info.st_mode))
        return VaultReachabilityResult::unreachable(
            "Vault folder path is not a directory: " + path +
            ". Point --vault-folder at the folder notes should be written into (e.g. "
            "<vault>/library), not at a file.");
    std::string error;
    try {
        const auto probe = folder / (".sorvel-write-probe-" + randomUUIDString());
        error = createEmptyFile(probe);
        if (error.empty())
            ::unlink(probe.c_str()); // a probe file that cannot be removed stays
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    if (!error.empty())
        return VaultReachabilityResult::unreachable("Vault folder is not writable: " + path + " (" +
                                                    error + "). Fix its permissions (chmod u+w '" +
                                                    path + "') or choose a different folder.");
    return VaultReachabilityResult::reachable();
}

} // namespace sorvel::VaultProbe
