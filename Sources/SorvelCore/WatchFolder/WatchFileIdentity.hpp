#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sorvel {

// The fingerprint of a watch-folder file, taken when the file is first seen, so that another
// file later put under the same name is recognised as new.
struct WatchFileIdentity {
    std::int64_t sizeBytes = 0;
    // Modification time in whole seconds since 1970, floored.
    std::int64_t mtimeSeconds = 0;
    // "<st_dev>:<st_ino>": stable across renames, different for a new file object.
    std::optional<std::string> resourceIdentifier{};

    bool operator==(const WatchFileIdentity&) const = default;

    // The identity of the file now (symbolic links followed); none when it cannot be read.
    // Blocks on stat(2); any thread.
    static std::optional<WatchFileIdentity> capture(const std::filesystem::path& file);

    // Whether a stored identity still describes the file: either side missing is compatible;
    // size and modification second must match; resource identifiers only count when both
    // sides have one.
    static bool compatible(const std::optional<WatchFileIdentity>& stored,
                           const std::optional<WatchFileIdentity>& current);
};

} // namespace sorvel
