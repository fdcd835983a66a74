#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvel::test {

// Real mounts for a test run as root: tmpfs "drives" and ext4 images on loop devices, mounted
// and unmounted in the test's own folders. The process first moves into a mount namespace of
// its own, so nothing else on the machine sees them; where that is refused (a process that
// already runs threads) they are made in the shared one. Every mount made is lazily unmounted
// when the object goes away; loop devices clear themselves once their last mount is gone.
class PrivateMounts {
public:
    PrivateMounts();
    ~PrivateMounts();
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;

    // Empty when mounting works here; else why not (for GTEST_SKIP).
    const std::string& unavailable() const { return unavailable_; }

    // A tmpfs named `source` (what the mount table lists as its source) over the folder.
    bool mountTmpfs(const std::filesystem::path& at, const std::string& source);
    // Another folder bound over the folder, as `mount --bind`.
    bool bindMount(const std::filesystem::path& from, const std::filesystem::path& at);
    // An empty ext4 image file; the reason when mkfs failed.
    static std::optional<std::string> makeExt4Image(const std::filesystem::path& image);
    // Attaches the image to the first free loop device and mounts it over the folder; the
    // device's name, or none with `why` set (losetup refused in this container, say). Holding
    // `holdFree` keeps that many other free loop devices taken meanwhile, so the image lands on
    // a device another attach did not use.
    std::optional<std::string> mountImage(const std::filesystem::path& image,
                                          const std::filesystem::path& at, std::string& why,
                                          int holdFree = 0);
    // Lazy, as `umount -l`: works while something still looks inside.
    bool unmount(const std::filesystem::path& at);

private:
    std::string unavailable_;
    std::vector<std::filesystem::path> mounted_;
};

} // namespace sorvel::test
