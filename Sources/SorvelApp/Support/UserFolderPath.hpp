#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sorvel {

// The folder a path typed into the settings stands for: an absolute path as it is; "~" or
// "~/…" below HOME. Any other relative path would depend on the process's working folder, so
// it stands for no folder; an empty string, too. The string is not trimmed and nothing is
// checked on disk. Any thread (reads HOME only).
namespace UserFolderPath {

std::optional<std::filesystem::path> resolve(const std::string& stored);

} // namespace UserFolderPath
} // namespace sorvel
