/*
 * Tests whether a folder takes new files by really creating one, since permission bits alone don't
 * show a read-only mount or a full disk. The check first rules out a path that can't be examined
 * or is not a directory, then creates and unlinks a uniquely named empty file. Only after that
 * succeeds does it sweep out old probe files, and a sweep that fails leaves the result unchanged.
 */
#include "SorvelCore/VaultWriter/VaultProbe.hpp"

#include "SorvelCore/VaultWriter/RandomUUID.hpp"

#include <cerrno>
#include <ctime>
#include <dirent.h>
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
        // The message is taken before the unlink, which may overwrite errno.
        const std::string error = std::generic_category().message(errno);
        ::unlink(file.c_str());
        return error;
    }
    return {};
}

constexpr std::string_view probePrefix = ".sorvel-write-probe-";
// A probe file lives for a moment; one this old was left by a probe that never finished (the
// process killed between its two steps), and no probe still running holds it.
constexpr time_t leftoverProbeAgeSeconds = 60;

// Best effort: a folder that can't be listed is left as it is, and failed removals are ignored.
void removeLeftoverProbes(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(probePrefix))
            continue;
        struct stat info {};
        // A name match alone is not enough to delete: the entry must also be an empty regular
        // file, and a symlink is judged as itself, not by its target. At an age of 60 seconds a
        // file stays, at 61 it goes; a modification time in the future gives a negative age, so it
        // stays too.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_size == 0 &&
            now - info.st_mtime > leftoverProbeAgeSeconds)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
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
    // Building the path and the UUID allocates and can throw; an exception becomes an error text
    // like a failed create.
    try {
        const auto probe = folder / (std::string(probePrefix) + randomUUIDString());
        error = createEmptyFile(probe);
        if (error.empty())
            ::unlink(probe.c_str()); // a probe file that cannot be removed stays
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    if (error.empty())
        removeLeftoverProbes(folder);
    if (!error.empty())
        return VaultReachabilityResult::unreachable(
            "Vault folder is not writable: " + path + " (" + error +
                "). Fix its permissions (chmod u+w '" + path + "') or choose a different folder.",
            VaultReachabilityResult::Away::unwritable);
    return VaultReachabilityResult::reachable();
}

} // namespace sorvel::VaultProbe
