#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sorvel {

// The private stand-in for the shared temporary folder, for a store whose own folder cannot be
// had: $XDG_CACHE_HOME/Sorvel/tmp/<name> (or ~/.cache/…). Each of its levels is created mode
// 0700 when missing and refused when it is a link or another user's, since a folder in the
// shared /tmp could be pre-created or watched by another user. None, with the reason in
// `problem` when given, without a usable cache folder. Blocks on the file system; any thread.
std::optional<std::filesystem::path> privateFallbackFolder(const std::string& name,
                                                           std::string* problem = nullptr);

} // namespace sorvel
