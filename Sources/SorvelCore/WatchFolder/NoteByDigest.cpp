/*
 * Walks a folder tree and returns the first Markdown file whose digest text equals the one given;
 * an error in the walk, the entry limit or the end of the tree gives none.
 */
#include "SorvelCore/WatchFolder/NoteByDigest.hpp"

#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

namespace sorvel {

std::optional<std::filesystem::path> NoteByDigest::find(const std::filesystem::path& folder,
                                                        const std::string& sha256) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(
        folder, std::filesystem::directory_options::skip_permission_denied, error);
    std::size_t seen = 0;
    for (const std::filesystem::recursive_directory_iterator end; !error && it != end;
         it.increment(error)) {
        if (++seen > mostEntries)
            break;
        const auto& path = it->path();
        if (path.filename().native().starts_with(".")) {
            // Recursion has to be switched off before increment, which would otherwise enter the
            // hidden folder.
            if (it->is_directory(error))
                it.disable_recursion_pending();
            continue;
        }
        // A failed type check skips just this entry, as increment sets error anew.
        if (path.extension() != ".md" || !it->is_regular_file(error))
            continue;
        const auto digest = WatchFileDigest::ofFile(path);
        if (digest && digest->hexadecimal() == sha256)
            return path;
    }
    return std::nullopt;
}

} // namespace sorvel
