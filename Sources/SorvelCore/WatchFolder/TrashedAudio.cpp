/*
 * Finds a trashed file again by its size and SHA-256. trashesFor works out which Trash folders
 * could have received a file of a given folder, find compares the files directly in one such
 * folder, and holding runs find over a list of them. Nothing is remembered between calls, so the
 * answers follow the disk as it is at that moment.
 */
#include "SorvelCore/WatchFolder/TrashedAudio.hpp"

#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {

namespace {

// A real folder (no link) at `path`, with its status.
std::optional<struct stat> folderAt(const std::filesystem::path& path) {
    // lstat looks at the entry itself, so a link fails the check even when it leads to a folder.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return info;
}

// The top of the file system `folder` lies on: the last folder on the way up that is still on
// its device.
std::optional<std::filesystem::path> topDirectory(const std::filesystem::path& folder) {
    std::error_code error;
    // Links are resolved first, because the climb below goes by parent names and a link's parent
    // may lie on another file system.
    auto at = std::filesystem::canonical(folder, error);
    struct stat info {};
    if (error || ::stat(at.c_str(), &info) != 0)
        return std::nullopt;
    const auto device = info.st_dev;
    // With a drive mounted at /media/disk, the climb from /media/disk/a/b stops at /media/disk, as
    // /media has another device number. At "/" no relative part is left and the loop ends.
    while (at.has_relative_path()) {
        const auto parent = at.parent_path();
        struct stat above {};
        if (::stat(parent.c_str(), &above) != 0 || above.st_dev != device)
            break;
        at = parent;
    }
    return at;
}

} // namespace

std::optional<std::filesystem::path> TrashedAudio::homeTrash() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && *data == '/')
        return std::filesystem::path(data) / "Trash" / "files";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/')
        return std::filesystem::path(home) / ".local" / "share" / "Trash" / "files";
    return std::nullopt;
}

std::vector<std::filesystem::path> TrashedAudio::trashesFor(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> trashes;
    const auto add = [&](const std::filesystem::path& files) {
        if (!folderAt(files))
            return;
        // Compared as files, not by spelling: one folder reached under two names is listed, and
        // later searched, once.
        for (const auto& known : trashes) {
            std::error_code ignored;
            if (std::filesystem::equivalent(known, files, ignored))
                return;
        }
        trashes.push_back(files);
    };
    if (const auto home = homeTrash())
        add(*home);
    const auto top = topDirectory(folder);
    if (!top)
        return trashes;
    const auto uid = std::to_string(::geteuid());
    // One the administrator made for every user: it counts only when sticky, with a folder of ours.
    if (const auto shared = folderAt(*top / ".Trash");
        shared && (shared->st_mode & S_ISVTX) != 0 && folderAt(*top / ".Trash" / uid))
        add(*top / ".Trash" / uid / "files");
    if (const auto own = folderAt(*top / (".Trash-" + uid)); own && own->st_uid == ::geteuid())
        add(*top / (".Trash-" + uid) / "files");
    return trashes;
}

std::optional<std::filesystem::path> TrashedAudio::find(const std::filesystem::path& folder,
                                                        std::uint64_t size,
                                                        const std::string& sha256) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        // The cheap checks come first, so only files of the right size are hashed. is_regular_file
        // looks through links, hence the separate link test.
        if (!it->is_regular_file(ignored) || it->is_symlink(ignored) ||
            it->file_size(ignored) != size)
            continue;
        const auto digest = WatchFileDigest::ofFile(it->path());
        // The size is compared once more on the digest, as the file may have changed since it was
        // listed.
        if (digest && digest->sizeBytes == size && digest->hexadecimal() == sha256)
            return it->path();
    }
    return std::nullopt;
}

std::optional<std::filesystem::path>
TrashedAudio::holding(const std::vector<std::filesystem::path>& trashes, std::uint64_t size,
                      const std::string& sha256) {
    for (const auto& trash : trashes)
        if (find(trash, size, sha256))
            return trash;
    return std::nullopt;
}

} // namespace sorvel
