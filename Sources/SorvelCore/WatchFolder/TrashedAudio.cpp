#include "SorvelCore/WatchFolder/TrashedAudio.hpp"

#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <cstdlib>

namespace sorvel {

std::optional<std::filesystem::path> TrashedAudio::homeTrash() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && *data == '/')
        return std::filesystem::path(data) / "Trash" / "files";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/')
        return std::filesystem::path(home) / ".local" / "share" / "Trash" / "files";
    return std::nullopt;
}

std::optional<std::filesystem::path> TrashedAudio::find(const std::filesystem::path& folder,
                                                        std::uint64_t size,
                                                        const std::string& sha256) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        if (!it->is_regular_file(ignored) || it->file_size(ignored) != size)
            continue;
        const auto digest = WatchFileDigest::ofFile(it->path());
        if (digest && digest->sizeBytes == size && digest->hexadecimal() == sha256)
            return it->path();
    }
    return std::nullopt;
}

} // namespace sorvel
