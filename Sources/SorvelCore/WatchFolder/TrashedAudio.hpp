#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sorvel {

// Audio an import put in the desktop Trash, found again by its bytes: the first part of a memo
// whose writer went on in a file of its own after a pause is joined to that rest while it is
// still there. Only the home Trash is looked at, and in it only files of the very size. Never
// throws; blocks on the file system.
struct TrashedAudio {
    // The home Trash's "files" folder ($XDG_DATA_HOME/Trash/files, else
    // ~/.local/share/Trash/files); none without either variable.
    static std::optional<std::filesystem::path> homeTrash();
    // A file directly in `folder` of exactly `size` bytes whose SHA-256 is `sha256` (lower-case
    // hexadecimal); none when there is none.
    static std::optional<std::filesystem::path> find(const std::filesystem::path& folder,
                                                     std::uint64_t size, const std::string& sha256);
};

} // namespace sorvel
