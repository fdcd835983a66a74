/*
 * Turns a single stat(2) result into a snapshot that can be compared with a later one.
 */
#include "SorvelCore/WatchFolder/WatchFileFingerprint.hpp"

#include <sys/stat.h>

namespace sorvel {

std::optional<WatchFileFingerprint>
WatchFileFingerprint::capture(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    // All fields come from one call, so they describe the same file object.
    return WatchFileFingerprint{.device = info.st_dev,
                                .inode = info.st_ino,
                                .sizeBytes = static_cast<std::int64_t>(info.st_size),
                                .mtime = info.st_mtim};
}

} // namespace sorvel
