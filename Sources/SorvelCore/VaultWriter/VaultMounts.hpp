#pragma once

#include "SorvelCore/VaultWriter/VaultFilesystem.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace sorvel {

// What the kernel's mount table and the system's list of mounts say about a path: the
// filesystem it lies on, and whether a mount listed for it is missing. Paths are taken as
// given: pass them with their links already followed. Blocks briefly on files under /proc and
// /etc (and reads a block device's superblock for its UUID when allowed); any thread; never
// throws.
namespace VaultMounts {

// Where the facts are read from; tests name their own fstab and unit folders.
struct Sources {
    std::filesystem::path mountInfo = "/proc/self/mountinfo";
    std::filesystem::path fstab = "/etc/fstab";
    // Folders of systemd .mount units an administrator wrote (Where= names the mount point).
    std::vector<std::filesystem::path> mountUnitFolders = {"/etc/systemd/system"};
};

// The filesystem mounted under the path now; none when the mount table cannot be read.
std::optional<VaultFilesystem> filesystemOf(const std::filesystem::path& path,
                                            const Sources& sources);

// A share's source as its mount helper reads it, so one share spelled two ways is one: the
// host's case, a user name before it, and trailing separators do not count ("user@Host:/x/"
// and "host:/x"; "//NAS/notes" and "//nas/notes"; rclone's "remote:/" and "remote:"). A
// source of another shape (a device, a virtual filesystem's name) is returned as it is.
std::string sourceKey(const std::string& type, const std::string& source);

// The deepest mount point at or above the path that fstab or a .mount unit lists and that is
// not mounted now (what is mounted over the path is a mount further up); none when every
// listed mount on the way is mounted, or nothing is listed.
std::optional<std::filesystem::path> unmountedListedMountPoint(const std::filesystem::path& path,
                                                               const Sources& sources);

// Where the folder at `place` inside the filesystem known as `identity` can be reached now: the
// first mount of that filesystem whose root holds the place, joined with the rest of it; none
// when that filesystem is not mounted (or the table can't be read).
std::optional<std::filesystem::path> whereMounted(const std::string& identity,
                                                  const std::string& place, const Sources& sources);

} // namespace VaultMounts
} // namespace sorvel
