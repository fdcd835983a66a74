/*
 * Saves an open descriptor's contents by copying them to a temporary file, syncing it and only
 * then handing it to the Trash. A failed system call ends in an exception carrying errno, and the
 * temporary folder is removed on success and failure alike.
 */
#include "SorvelCore/WatchFolder/OrphanedAudioTrash.hpp"

#include "SorvelCore/Platform/FailedAudioFolder.hpp"
#include "SorvelCore/Support/FileDescriptor.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvel {

namespace {

// Reads errno, so call it directly after the failing call.
[[noreturn]] void fail(const char* step) {
    throw std::system_error(errno, std::generic_category(), step);
}

void copyAll(int from, int to) {
    std::array<char, 64 * 1024> buffer{};
    off_t offset = 0;
    for (;;) {
        // The explicit offset starts the copy at byte 0 wherever the descriptor's own position
        // stands.
        const auto got = ::pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0)
            fail("read");
        if (got == 0)
            return;
        // A write may be short: if 40000 of 65536 bytes go out, the next turn sends the other
        // 25536.
        for (ssize_t written = 0; written < got;) {
            const auto put =
                ::write(to, buffer.data() + written, static_cast<std::size_t>(got - written));
            if (put < 0)
                fail("write");
            written += put;
        }
        offset += got;
    }
}

} // namespace

void OrphanedAudioTrash::keep(int descriptor, const std::filesystem::path& folder,
                              const std::filesystem::path& name) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0)
        fail("stat");
    // A private folder, so that the Trash keeps the memo's own name.
    std::string pattern = (folder / ".sorvel-trash-XXXXXX").native();
    // Fills in the X's in place, so the path is taken from pattern only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        fail("create a folder");
    const std::filesystem::path privateFolder(pattern);
    const auto cleanUp = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(privateFolder, ignored);
    };
    try {
        const auto copy = privateFolder / name;
        const FileDescriptor out(
            ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0777));
        if (out.get() < 0)
            fail("create");
        copyAll(descriptor, out.get());
        if (::fsync(out.get()) != 0)
            fail("sync");
        FailedAudioFolder::moveToTrash(copy);
    } catch (...) {
        // Swallows its own errors, so the original exception reaches the caller.
        cleanUp();
        throw;
    }
    cleanUp();
}

} // namespace sorvel
