#include "SorvelCore/WatchFolder/ScratchAudioFile.hpp"

#include "SorvelCore/VaultWriter/RandomUUID.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sorvel {

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

int lockedDescriptor(int fd) {
    while (::flock(fd, LOCK_SH) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
    }
    return fd;
}

// Whether the entry, or anything in it, is locked by an open file description other than the
// ones taken here; `locks` keeps the exclusive locks taken on the way, held until the removal.
bool heldElsewhere(const std::filesystem::path& entry, std::vector<int>& locks, int depth = 0) {
    const int fd = ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A link, a socket, or gone: nothing a conversion holds. What cannot be looked at
        // (out of descriptors, say) may be held, and stays.
        return errno != ELOOP && errno != ENOENT && errno != ENXIO;
    }
    locks.push_back(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || depth > 16)
        return false;
    std::error_code error;
    for (std::filesystem::directory_iterator it(entry, error), end; !error && it != end;
         it.increment(error))
        if (heldElsewhere(it->path(), locks, depth + 1))
            return true;
    return false;
}

} // namespace

ScratchAudioFile ScratchAudioFile::create(const std::filesystem::path& folder,
                                          const std::string& extension) {
    const auto path = folder / (randomUUIDString() + extension);
    // Made nameless and locked first, then given its name: no sweep ever sees it unlocked.
    int fd = lockedDescriptor(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd >= 0) {
        const auto self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return ScratchAudioFile(path, fd);
        ::close(fd);
    }
    // A file system without nameless files: created and locked at once, a window as short as
    // two calls, which only a launch sweep starting at that very moment could meet.
    fd = lockedDescriptor(
        ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd < 0)
        throwErrno("Could not create the scratch file " + path.string());
    return ScratchAudioFile(path, fd);
}

bool ScratchAudioFile::removeUnlessHeld(const std::filesystem::path& entry) {
    std::vector<int> locks;
    bool removed = false;
    if (!heldElsewhere(entry, locks)) {
        std::error_code error;
        // Nothing removed: it went meanwhile, with the process that held it.
        removed = std::filesystem::remove_all(entry, error) > 0 && !error;
    }
    for (const int fd : locks)
        ::close(fd);
    return removed;
}

ScratchAudioFile::ScratchAudioFile(std::filesystem::path path, int descriptor)
    : path_(std::move(path)), descriptor_(descriptor) {}

ScratchAudioFile::ScratchAudioFile(ScratchAudioFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), descriptor_(std::exchange(other.descriptor_, -1)) {}

ScratchAudioFile& ScratchAudioFile::operator=(ScratchAudioFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::exchange(other.path_, {});
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

ScratchAudioFile::~ScratchAudioFile() {
    discard();
}

void ScratchAudioFile::discard() noexcept {
    if (!path_.empty()) {
        // Deleted while still held, so a sweep never takes it for a leftover in between.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        path_.clear();
    }
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

} // namespace sorvel
