#pragma once

#include <filesystem>
#include <optional>

namespace sorvel {

// The user's folders as the XDG base-directory rules name them. Each is read from the
// environment at the call; a variable that is unset, empty or not absolute is ignored and the
// HOME-based default is used; with neither, there is no folder.
namespace XDGPaths {

std::optional<std::filesystem::path> home();
std::optional<std::filesystem::path> dataHome();   // $XDG_DATA_HOME or ~/.local/share
std::optional<std::filesystem::path> configHome(); // $XDG_CONFIG_HOME or ~/.config
std::optional<std::filesystem::path> cacheHome();  // $XDG_CACHE_HOME or ~/.cache
// $XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line of user-dirs.dirs, else ~/Documents.
std::optional<std::filesystem::path> documentsDirectory();
// $XDG_RUNTIME_DIR when it is set and absolute.
std::optional<std::filesystem::path> runtimeDirectory();

} // namespace XDGPaths
} // namespace sorvel
