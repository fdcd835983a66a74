#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>

namespace sorvel {

// Which file object a path names right now, and in what state: device, inode, size and
// modification time at full precision. Two equal fingerprints mean the same, unchanged file;
// a file renamed over the path, or one written meanwhile, gives a different one.
struct WatchFileFingerprint {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t sizeBytes = 0;
    std::timespec mtime{};

    bool operator==(const WatchFileFingerprint& other) const {
        return device == other.device && inode == other.inode && sizeBytes == other.sizeBytes &&
               mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec;
    }

    // The fingerprint of the file now (symbolic links followed, as the import reads the
    // target); none when stat(2) fails. Blocks on the file system; any thread.
    static std::optional<WatchFileFingerprint> capture(const std::filesystem::path& file);
};

} // namespace sorvel
