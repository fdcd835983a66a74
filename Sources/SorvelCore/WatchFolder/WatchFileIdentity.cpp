/*
 * Reads a file's size, modification second and device and inode numbers through stat(2), and
 * compares two such readings so that a missing one never counts as a difference.
 */
#include "SorvelCore/WatchFolder/WatchFileIdentity.hpp"

#include <sys/stat.h>

namespace sorvel {

std::optional<WatchFileIdentity> WatchFileIdentity::capture(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    // tv_nsec is never negative, so tv_sec is already the floor, also before 1970.
    return WatchFileIdentity{
        .sizeBytes = static_cast<std::int64_t>(info.st_size),
        .mtimeSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec),
        .resourceIdentifier = std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
                              std::to_string(static_cast<unsigned long long>(info.st_ino)),
    };
}

bool WatchFileIdentity::compatible(const std::optional<WatchFileIdentity>& stored,
                                   const std::optional<WatchFileIdentity>& current) {
    // A failed capture is none too, so a file that cannot be read now counts as compatible.
    if (!stored || !current)
        return true;
    if (stored->sizeBytes != current->sizeBytes)
        return false;
    if (stored->mtimeSeconds != current->mtimeSeconds)
        return false;
    if (!stored->resourceIdentifier || !current->resourceIdentifier)
        return true;
    // With equal size and second, "5:100" against "5:101" still gives false: another file object
    // has the name.
    return *stored->resourceIdentifier == *current->resourceIdentifier;
}

} // namespace sorvel
