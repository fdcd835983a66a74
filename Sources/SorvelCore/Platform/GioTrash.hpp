#pragma once

#include <filesystem>

namespace sorvel {

// The desktop Trash (freedesktop.org Trash specification) through GIO, which also picks the
// right Trash for items on other file systems. Blocks on the file system; no locks; any thread.
namespace GioTrash {

// Moves a file or folder to the Trash. Throws std::runtime_error with GIO's own message.
// Never falls back to deleting. An item whose name leaves no room for its Trash info file's
// (a name of 255 bytes, say) goes to the Trash under a shorter unique name; in the home Trash
// its info file still records the full original path.
void moveToTrash(const std::filesystem::path& item);

// Undoes moveToTrash for an item found at `trashed` (inside a Trash "files" folder): renames it
// back to `original`, never replacing anything there, and deletes its info file. Throws
// std::runtime_error when it cannot be renamed back; a missing info file is no error.
void putBack(const std::filesystem::path& trashed, const std::filesystem::path& original);

} // namespace GioTrash
} // namespace sorvel
