/*
 * Turns inotify events into a sorted set of paths worth looking at. watch brings the kernel's
 * watches in line with the wanted folders; changes empties the queue and turns each event's watch
 * number back into a path. The two maps mirror each other, folder to number and number to folder,
 * and must be changed together.
 */
#include "SorvelCore/WatchFolder/VaultChangeWatch.hpp"

#include <cerrno>
#include <cstdint>
#include <set>
#include <sys/inotify.h>
#include <unistd.h>

namespace sorvel {

namespace {

// The last two flags are conditions, not events: adding a watch fails when the path is no folder
// or is a link.
constexpr std::uint32_t heard = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_DONT_FOLLOW;

} // namespace

VaultChangeWatch::VaultChangeWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

VaultChangeWatch::~VaultChangeWatch() {
    if (fd_ >= 0)
        ::close(fd_);
}

void VaultChangeWatch::watch(const std::vector<std::filesystem::path>& folders) {
    if (fd_ < 0)
        return;
    std::set<std::string> wanted;
    for (const auto& folder : folders)
        wanted.insert(folder.string());
    // Unwanted watches go first, which frees room under the system's limit for the ones added
    // below.
    for (auto it = watchOf_.begin(); it != watchOf_.end();) {
        if (wanted.contains(it->first)) {
            ++it;
            continue;
        }
        ::inotify_rm_watch(fd_, it->second);
        folderOf_.erase(it->second);
        it = watchOf_.erase(it);
    }
    for (const auto& folder : wanted) {
        if (watchOf_.contains(folder))
            continue;
        const int watch = ::inotify_add_watch(fd_, folder.c_str(), heard);
        if (watch < 0)
            continue; // past the limit, or gone: the periodic check covers it
        watchOf_[folder] = watch;
        folderOf_[watch] = folder;
    }
}

std::vector<std::filesystem::path> VaultChangeWatch::changes() {
    std::set<std::string> places;
    if (fd_ < 0)
        return {};
    alignas(inotify_event) char buffer[1 << 16];
    while (true) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        // The descriptor does not block, so an empty queue ends the loop here with EAGAIN.
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events differ in length: `len` bytes of name follow the fixed header.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An overflow event has the watch number -1, so it is handled before the lookup, which
            // would skip it.
            if (event->mask & IN_Q_OVERFLOW) {
                // Too much at once: every watched folder is a place to look at.
                for (const auto& [watch, folder] : folderOf_)
                    places.insert(folder);
                continue;
            }
            const auto folder = folderOf_.find(event->wd);
            if (folder == folderOf_.end())
                continue;
            // The kernel ended this watch itself, for instance because the folder was deleted.
            // Forgetting it in both maps lets a later watch() add it again; `folder` points into
            // folderOf_, so that entry goes last.
            if (event->mask & IN_IGNORED) {
                watchOf_.erase(folder->second);
                places.insert(folder->second);
                folderOf_.erase(folder);
                continue;
            }
            places.insert(event->len > 0 ? folder->second + "/" + event->name : folder->second);
        }
    }
    return {places.begin(), places.end()};
}

} // namespace sorvel
