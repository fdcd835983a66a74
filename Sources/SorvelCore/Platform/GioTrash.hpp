#pragma once

#include <filesystem>

namespace sorvel {

// The desktop Trash (freedesktop.org Trash specification) through GIO, which also picks the
// right Trash for items on other file systems. Blocks on the file system; no locks; any thread.
namespace GioTrash {

// Moves a file or folder to the Trash. Throws std::runtime_error with GIO's own message.
// Never falls back to deleting.
void moveToTrash(const std::filesystem::path& item);

} // namespace GioTrash
} // namespace sorvel
