/*
 * The constructor has a child mount the disk, then waits for a marker file before setting the path
 * fill() writes through.
 */
#include "Support/SmallTmpfs.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace sorvel::test {

SmallTmpfs::SmallTmpfs(std::size_t bytes) {
    const auto mountPoint = folder_ / "disk";
    const auto ready = folder_ / "mounted";
    std::filesystem::create_directories(mountPoint);
    // Each exec replaces the process, so the one that entered the namespace lives on as sleep.
    holder_ = std::make_unique<ChildProcess>(
        "exec unshare -rm sh -c 'mount -t tmpfs -o size=" + std::to_string(bytes) + " none " +
        mountPoint.string() + " && touch " + ready.string() + " && exec sleep 3600'");
    // An early exit also ends the wait, hence the second check; path_ then stays empty.
    if (!waitUntil([&] { return std::filesystem::exists(ready) || !holder_->running(); }) ||
        !std::filesystem::exists(ready))
        return;
    // relative_path() drops the leading slash; appending an absolute path would discard the /proc
    // prefix.
    path_ = std::filesystem::path("/proc") / std::to_string(holder_->pid()) / "root" /
            mountPoint.relative_path();
}

void SmallTmpfs::fill() const {
    const auto filler = path_ / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::vector<char> block(4096, 0);
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // A last partial page.
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

} // namespace sorvel::test
