#pragma once

#include <filesystem>
#include <string>

namespace sorvel {

// A watch-folder failure to show the user: the file (or folder) it is about and the text shown
// after the file's name.
struct WatchFolderFailure {
    std::filesystem::path file;
    std::string reason;

    friend bool operator==(const WatchFolderFailure&, const WatchFolderFailure&) = default;
};

} // namespace sorvel
