/*
 * Reads, writes and moves files through POSIX calls. Failures are thrown by passing errno to
 * throwSystemError at once, before another call can change it; some helpers answer with nullopt,
 * false or silence instead. FileDescriptor owns the descriptors, so an exception midway still
 * closes them. The two writers share an order: set the mode, write, fsync, close with a check.
 * atomicWriteFile then renames and syncs the folder, because the fsync of the file does not cover
 * its new name.
 */
#include "SorvelCore/Support/FileOperations.hpp"

#include "SorvelCore/Support/FileDescriptor.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace sorvel {

namespace {

void fsyncFolder(const std::filesystem::path& folder) {
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        throwSystemError(errno);
    if (::fsync(dir.get()) != 0)
        throwSystemError(errno);
}

std::filesystem::path folderOf(const std::filesystem::path& file) {
    auto parent = file.parent_path();
    // A bare name such as note.md has an empty parent, and open rejects an empty path, so the
    // current folder is named explicitly.
    return parent.empty() ? std::filesystem::path(".") : parent;
}

} // namespace

void syncFolderBestEffort(const std::filesystem::path& folder) {
    const FileDescriptor dir(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        (void)::fsync(dir.get());
}

void writeAllBytes(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError(errno);
        }
        // If write takes 4 of 10 bytes, the next round starts at offset 4 with 6 left.
        data += written;
        left -= static_cast<size_t>(written);
    }
}

void throwSystemError(int errorNumber) {
    throw std::system_error(errorNumber, std::generic_category());
}

void atomicWriteFile(const std::filesystem::path& destination, std::string_view bytes) {
    const auto folder = folderOf(destination);
    // A short fixed name, whatever the destination's: a long name must not push the temporary
    // one past the file system's name limit.
    std::string temporary =
        (folder / (std::string(atomicWriteTemporaryPrefix) + "XXXXXX")).string();
    // mkostemp replaces the six X characters inside temporary itself, so from here the string
    // holds the real name that rename and unlink need.
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0)
        throwSystemError(errno);
    try {
        // mkostemp creates the file with mode 0600, which the rename would carry over to the
        // destination.
        if (::fchmod(file.get(), 0644) != 0)
            throwSystemError(errno);
        writeAllBytes(file.get(), bytes);
        if (::fsync(file.get()) != 0)
            throwSystemError(errno);
        if (file.closeChecked() != 0)
            throwSystemError(errno);
        if (::rename(temporary.c_str(), destination.c_str()) != 0)
            throwSystemError(errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // Outside the try block: the rename has happened, so a failure here is thrown although the
    // destination already has the new bytes.
    fsyncFolder(folder);
}

void writeNewFile(const std::filesystem::path& file, std::string_view bytes) {
    FileDescriptor fd(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        throwSystemError(errno);
    // Starts after the open has succeeded: with EEXIST the file belongs to someone else and must
    // not reach the unlink.
    try {
        // The mode given to open is reduced by the umask; this sets it exactly.
        if (::fchmod(fd.get(), 0644) != 0)
            throwSystemError(errno);
        writeAllBytes(fd.get(), bytes);
        if (::fsync(fd.get()) != 0)
            throwSystemError(errno);
        if (fd.closeChecked() != 0)
            throwSystemError(errno);
    } catch (...) {
        ::unlink(file.c_str());
        throw;
    }
}

void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef SYS_renameat2
    constexpr unsigned renameNoReplace = 1; // RENAME_NOREPLACE
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), renameNoReplace) ==
        0)
        return;
    // Only these two errors lead to the fallback; others, such as EEXIST, are final.
    if (errno != EINVAL && errno != ENOSYS)
        throwSystemError(errno);
#endif
    // File systems without renameat2 flags: link() never replaces, so link then unlink. Folders
    // cannot be linked; they only get here on such file systems and fail with link's error.
    if (::link(from.c_str(), to.c_str()) != 0)
        throwSystemError(errno);
    if (::unlink(from.c_str()) != 0) {
        // Saved first, since the unlink that takes the new link back may overwrite errno.
        const int error = errno;
        ::unlink(to.c_str());
        throwSystemError(error);
    }
}

std::string readWholeFile(const std::filesystem::path& file) {
    // O_NONBLOCK so that a FIFO in the file's place cannot block the reader.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        throwSystemError(errno);
    struct stat info {};
    // Asks the open descriptor rather than the path, so the type checked is that of the file being
    // read.
    if (::fstat(fd.get(), &info) != 0)
        throwSystemError(errno);
    if (S_ISDIR(info.st_mode))
        throwSystemError(EISDIR);
    if (!S_ISREG(info.st_mode))
        throw std::runtime_error("Not a regular file");
    std::string contents;
    // Sized once from the file's length, so a large file is not copied while it grows.
    if (info.st_size > 0)
        contents.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError(errno);
        }
        if (got == 0)
            break;
        contents.append(buffer, static_cast<size_t>(got));
    }
    return contents;
}

std::optional<std::string> readFileStart(int folder, const char* name, std::size_t limit) {
    const FileDescriptor fd(
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // The full limit is allocated up front and cut at the end: with a limit of 16 and a 5-byte
    // file, filled stops at 5 and resize drops the other 11 bytes.
    std::string bytes(limit, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    return bytes;
}

bool somethingAt(const std::filesystem::path& path) {
    // Receives a lookup error so that it becomes an answer of false instead of an exception.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

bool isPlainPathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

} // namespace sorvel
