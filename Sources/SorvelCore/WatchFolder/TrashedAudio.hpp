#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

// Audio an import put in the desktop Trash, found again by its bytes: the first part of a memo
// whose writer went on in a file of its own after a pause is joined to that rest while it is
// still there. A file goes to the home Trash, or, on another file system than the home folder
// (a drive, a share), to that file system's own Trash, where the freedesktop.org Trash layout
// places them; in each only files of the very size are read. Never throws;
// blocks on the file system.
struct TrashedAudio {
    // The home Trash's "files" folder ($XDG_DATA_HOME/Trash/files, else
    // ~/.local/share/Trash/files); none without either variable.
    static std::optional<std::filesystem::path> homeTrash();
    // The "files" folders where a file of `folder` went when it was trashed: the home Trash and,
    // at the top of the file system `folder` lies on, "$topdir/.Trash/$uid" (only when ".Trash"
    // is a folder, no link, with the sticky bit) and "$topdir/.Trash-$uid" (a folder of this
    // user's, no link). Only those that are there.
    static std::vector<std::filesystem::path> trashesFor(const std::filesystem::path& folder);
    // A regular file (no link) directly in `folder` of exactly `size` bytes whose SHA-256 is
    // `sha256` (lower-case hexadecimal); none when there is none.
    static std::optional<std::filesystem::path> find(const std::filesystem::path& folder,
                                                     std::uint64_t size, const std::string& sha256);
    // The first of `trashes` that holds such a file; none when none does.
    static std::optional<std::filesystem::path>
    holding(const std::vector<std::filesystem::path>& trashes, std::uint64_t size,
            const std::string& sha256);
};

} // namespace sorvel
