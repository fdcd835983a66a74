#pragma once

#include <filesystem>

namespace sorvel {

// Puts the bytes of a file that is open on a descriptor but linked nowhere any more (another
// file was renamed over it) into the Trash under `name`: they are copied into a private folder
// made in `folder` (a scratch folder of the application's own) and that copy is trashed.
// Throws std::system_error (or the Trash's error) when they cannot be kept; nothing is left
// behind either way but by a process that is killed meanwhile.
struct OrphanedAudioTrash {
    static void keep(int descriptor, const std::filesystem::path& folder,
                     const std::filesystem::path& name);
};

} // namespace sorvel
