#include "SorvelCore/Platform/GioTrash.hpp"

#include "SorvelCore/Support/ShortenedFileName.hpp"

#include <gio/gio.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvel::GioTrash {

namespace {

constexpr std::string_view infoSuffix = ".trashinfo";
// The longest name an item gets in the Trash when its own is too long: with the suffix of
// its info file it stays well inside the common 255-byte limit.
constexpr std::size_t longestTrashedName = 200;

[[noreturn]] void throwErrno(const std::string& what, int error) {
    throw std::runtime_error(what + ": " + std::strerror(error));
}

// "<start of the name>~<counter><extension>", at most longestTrashedName bytes.
std::string shortenedName(const std::string& name, unsigned counter) {
    return shortenedFileName(name, counter, longestTrashedName);
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// GIO writes the info file through a temporary "<name>.trashinfo.XXXXXX" beside it, and gives
// an item whose name the Trash holds already a counter ("memo.2.wav"). When the longer of these
// names passes the limit the item still moves but its info file stays empty, so names that
// leave no room for both never go through GIO.
bool nameTooLongForTrash(const std::filesystem::path& item) {
    constexpr std::size_t temporarySuffix = 7; // ".XXXXXX"
    constexpr std::size_t counterRoom = 8;     // ".1234567"
    return item.filename().native().size() + infoSuffix.size() + temporarySuffix + counterRoom >
           NAME_MAX;
}

void makePrivateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        throw std::runtime_error("Could not create " + folder.string() + ": " + error.message());
    ::chmod(folder.c_str(), 0700);
}

void trashWithGio(const std::filesystem::path& item, bool shortenWhenTooLong);

// For an item on another file system than the home Trash, whose Trash GIO picks: the item is
// first renamed beside itself to a shorter name (never replacing anything), and put back when
// the Trash refuses it.
void trashRenamedInPlace(const std::filesystem::path& item) {
    const std::string original = item.filename().native();
    for (unsigned counter = 1; counter < 100000; ++counter) {
        const auto shorter = item.parent_path() / shortenedName(original, counter);
        if (::renameat2(AT_FDCWD, item.c_str(), AT_FDCWD, shorter.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST)
                continue;
            throwErrno("Could not shorten the name of " + item.string() + " for the Trash", errno);
        }
        try {
            trashWithGio(shorter, false);
        } catch (...) {
            ::renameat2(AT_FDCWD, shorter.c_str(), AT_FDCWD, item.c_str(), RENAME_NOREPLACE);
            throw;
        }
        return;
    }
    throw std::runtime_error("No free shorter name for " + item.string());
}

// The item into the home Trash under a shorter name, its info file keeping the full original
// path, so a restore brings back the name it had. Follows the Trash layout: the info file is
// created exclusively first (which reserves the name), then the item is renamed beside it.
void trashUnderShortenedName(const std::filesystem::path& item) {
    const std::filesystem::path trash = std::filesystem::path(g_get_user_data_dir()) / "Trash";
    const auto files = trash / "files";
    const auto info = trash / "info";
    makePrivateFolder(files);
    makePrivateFolder(info);

    struct stat itemInfo {};
    struct stat trashInfo {};
    if (::lstat(item.c_str(), &itemInfo) != 0)
        throwErrno("Could not examine " + item.string(), errno);
    if (::stat(files.c_str(), &trashInfo) != 0)
        throwErrno("Could not examine " + files.string(), errno);
    if (itemInfo.st_dev != trashInfo.st_dev) {
        trashRenamedInPlace(item);
        return;
    }

    const auto absolute = std::filesystem::absolute(item).lexically_normal();
    std::unique_ptr<char, decltype(&g_free)> escaped(
        g_uri_escape_string(absolute.c_str(), "/", FALSE), &g_free);
    const std::string contents = "[Trash Info]\nPath=" + std::string(escaped.get()) +
                                 "\nDeletionDate=" + deletionDate() + "\n";

    const std::string original = item.filename().native();
    for (unsigned counter = 1; counter < 100000; ++counter) {
        const std::string name = shortenedName(original, counter);
        const auto infoFile = info / (name + std::string(infoSuffix));
        const int fd =
            ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            throwErrno("Could not create the Trash info file " + infoFile.string(), errno);
        }
        const bool written =
            ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
        const int writeError = errno;
        ::close(fd);
        if (!written) {
            ::unlink(infoFile.c_str());
            throwErrno("Could not write the Trash info file " + infoFile.string(), writeError);
        }
        // An item already in files/ under this name belongs to an info file that went missing;
        // never replace it.
        struct stat existing {};
        if (::lstat((files / name).c_str(), &existing) == 0) {
            ::unlink(infoFile.c_str());
            continue;
        }
        if (::rename(item.c_str(), (files / name).c_str()) != 0) {
            const int error = errno;
            ::unlink(infoFile.c_str());
            throwErrno("Could not move " + item.string() + " to the Trash", error);
        }
        return;
    }
    throw std::runtime_error("No free name in the Trash for " + item.string());
}

void trashWithGio(const std::filesystem::path& item, bool shortenWhenTooLong) {
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(item.c_str()),
                                                           &g_object_unref);
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error))
        return;
    const bool tooLong =
        error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_FILENAME_TOO_LONG);
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr)
        g_error_free(error);
    if (tooLong && shortenWhenTooLong) {
        // A file system with a shorter limit than the usual one.
        trashUnderShortenedName(item);
        return;
    }
    throw std::runtime_error(message);
}

} // namespace

void moveToTrash(const std::filesystem::path& item) {
    if (nameTooLongForTrash(item)) {
        trashUnderShortenedName(item);
        return;
    }
    trashWithGio(item, true);
}

void putBack(const std::filesystem::path& trashed, const std::filesystem::path& original) {
    if (::renameat2(AT_FDCWD, trashed.c_str(), AT_FDCWD, original.c_str(), RENAME_NOREPLACE) != 0)
        throwErrno("Could not put " + trashed.string() + " back as " + original.string(), errno);
    const auto files = trashed.parent_path();
    if (files.filename() != "files")
        return;
    const auto info =
        files.parent_path() / "info" / (trashed.filename().native() + std::string(infoSuffix));
    ::unlink(info.c_str());
}

} // namespace sorvel::GioTrash
