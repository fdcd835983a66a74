/*
 * Takes file snapshots through a replaceable source and compares them, with stat as the live
 * source.
 */
#include "SorvelCore/WatchFolder/FileStability.hpp"

#include <sys/stat.h>

namespace sorvel::FileStability {

std::optional<FileSnapshot> snapshot(const std::filesystem::path& file,
                                     const AttributeSource& attributes) {
    return attributes(file);
}

bool isStable(const std::optional<FileSnapshot>& previous,
              const std::optional<FileSnapshot>& current) {
    // Two missing snapshots are not stable, although comparing the empty optionals directly would
    // call them equal.
    return previous && current && *previous == *current;
}

std::optional<FileSnapshot> liveAttributes(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return FileSnapshot{.sizeBytes = static_cast<std::int64_t>(info.st_size),
                        .mtime = info.st_mtim};
}

} // namespace sorvel::FileStability
