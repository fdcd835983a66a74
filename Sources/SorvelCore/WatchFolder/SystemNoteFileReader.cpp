/*
 * Reads one note through one descriptor: open, check that it is a regular file, copy its bytes up
 * to the optional limit, close. The result tells a path with no usable note from a disk that
 * refused.
 */
#include "SorvelCore/WatchFolder/SystemNoteFileReader.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {

NoteFileReader::Read SystemNoteFileReader::read(const std::filesystem::path& file,
                                                std::optional<std::size_t> most) const {
    // Non-blocking open: a FIFO named like a note must not hang the reader.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {.result = errno == ENOENT || errno == EACCES || errno == ELOOP || errno == ENOTDIR
                              ? Read::Result::unusable
                              : Read::Result::failed};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {.result = Read::Result::unusable};
    }
    Read read{.result = Read::Result::read};
    char buffer[1 << 16];
    while (!most || read.text.size() < *most) {
        std::size_t wanted = sizeof buffer;
        if (most)
            wanted = std::min(wanted, *most - read.text.size());
        // The offset is what was read so far, so a short or interrupted read goes on at the right
        // byte. With a limit of 100000 bytes the calls ask for at most 65536, then 34464.
        const ssize_t count = ::pread(fd, buffer, wanted, static_cast<off_t>(read.text.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // Drops the text read so far: part of a note must not pass for the whole.
            read = {.result = Read::Result::failed};
            break;
        }
        if (count == 0)
            break;
        read.text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return read;
}

} // namespace sorvel
