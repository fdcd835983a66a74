#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

namespace sorvel {

// A file's size and modification time at full file-system precision (nanoseconds).
struct FileSnapshot {
    std::int64_t sizeBytes = 0;
    std::timespec mtime{};

    bool operator==(const FileSnapshot& other) const {
        return sizeBytes == other.sizeBytes && mtime.tv_sec == other.mtime.tv_sec &&
               mtime.tv_nsec == other.mtime.tv_nsec;
    }
};

// Primitives of the "has this file stopped changing?" test: a file is taken only when two
// snapshots one stability interval apart agree. Stateless; any thread.
namespace FileStability {

// Where snapshots come from; none when the file cannot be examined.
using AttributeSource = std::function<std::optional<FileSnapshot>(const std::filesystem::path&)>;

// The source's snapshot of the file.
std::optional<FileSnapshot> snapshot(const std::filesystem::path& file,
                                     const AttributeSource& attributes);

// True exactly when both snapshots exist and are equal.
bool isStable(const std::optional<FileSnapshot>& previous,
              const std::optional<FileSnapshot>& current);

// The snapshot the file system gives now, symbolic links followed (the data being copied is
// the target's); none when stat(2) fails. Blocks on the file system.
std::optional<FileSnapshot> liveAttributes(const std::filesystem::path& file);

} // namespace FileStability
} // namespace sorvel
