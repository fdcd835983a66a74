#pragma once

#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace sorvel::test {

// A folder a drive is mounted on and unmounted from while the test runs, as an fstab or sshfs
// mount point is: a child in a user and mount namespace of its own keeps a tmpfs (the "drive",
// whose files outlive each unmount) and binds it over the folder on request. No other process
// sees the mount; this one reaches the folder through the child's root
// (/proc/<pid>/root/...), where it is the bare folder while unmounted and the drive's root
// while mounted.
class MountableFolder {
public:
    explicit MountableFolder(const std::string& hint = "mountable");
    MountableFolder(const MountableFolder&) = delete;
    MountableFolder& operator=(const MountableFolder&) = delete;

    // False when the namespace or the drive could not be made.
    bool ready() const { return !path_.empty(); }
    // The folder, as this process reaches it inside the child's namespace.
    const std::filesystem::path& path() const { return path_; }
    // The folder's parent as this process reaches it, for siblings of the mount point.
    std::filesystem::path parent() const { return path_.parent_path(); }

    // Mounts or unmounts the drive and returns once the child has done it; false when it did
    // not (the child gone, or the command refused).
    bool mount();
    bool unmount();

private:
    bool request(const std::string& command);

    TemporaryDirectory folder_;
    std::unique_ptr<ChildProcess> holder_;
    std::filesystem::path path_;
    int requests_ = 0;
};

} // namespace sorvel::test
