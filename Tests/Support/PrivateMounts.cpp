/*
 * Makes real tmpfs, bind and ext4 loop mounts for tests and takes them down again. The constructor
 * finds out whether mounting works at all and leaves the reason in unavailable_ if not, so callers
 * should look there first. Each successful mount adds its folder to mounted_, which unmount() and
 * the destructor use. mountImage() builds on attach(), which ties an image file to a loop device.
 */
#include "Support/PrivateMounts.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace sorvel::test {

PrivateMounts::PrivateMounts() {
    // Without root nothing below could succeed, so the probe is skipped.
    if (::geteuid() != 0) {
        unavailable_ = "mounting needs root";
        return;
    }
    if (::unshare(CLONE_NEWNS) == 0) {
        // Mounts made below must not travel back to the namespace we came from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            unavailable_ = std::string("making mounts private failed: ") + std::strerror(errno);
    }
    // A process with threads stays in the shared namespace; the destructor cleans up there.
    const std::filesystem::path probe = std::filesystem::temp_directory_path() / "mount-probe";
    // The probe mounts a small tmpfs, because root inside a container may still be refused. A
    // success is undone at once and leaves unavailable_ empty.
    std::filesystem::create_directories(probe);
    if (unavailable_.empty() && ::mount("probe", probe.c_str(), "tmpfs", 0, "size=64k") != 0)
        unavailable_ = std::string("mounting a tmpfs is refused here: ") + std::strerror(errno);
    else if (unavailable_.empty())
        ::umount2(probe.c_str(), MNT_DETACH);
}

PrivateMounts::~PrivateMounts() {
    // Newest first, so a mount made inside another one comes off before the one that holds it. The
    // inner loop repeats until the call fails, which clears several mounts stacked on the same
    // folder; a second entry for that folder then simply finds nothing to do.
    for (auto at = mounted_.rbegin(); at != mounted_.rend(); ++at)
        while (::umount2(at->c_str(), MNT_DETACH) == 0) {
        }
}

bool PrivateMounts::mountTmpfs(const std::filesystem::path& at, const std::string& source) {
    if (::mount(source.c_str(), at.c_str(), "tmpfs", 0, "size=8m") != 0)
        return false;
    mounted_.push_back(at);
    return true;
}

bool PrivateMounts::bindMount(const std::filesystem::path& from, const std::filesystem::path& at) {
    if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return false;
    mounted_.push_back(at);
    return true;
}

// The result is the reason for a failure, so an empty optional means success and a true test means
// the image was not made.
std::optional<std::string> PrivateMounts::makeExt4Image(const std::filesystem::path& image) {
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Extending an empty file by ftruncate gives it a size of 8 MiB (8388608 bytes) without
        // writing the data.
        if (fd < 0 || ::ftruncate(fd, 8 * 1024 * 1024) != 0) {
            if (fd >= 0)
                ::close(fd);
            return std::string("cannot make the image file: ") + std::strerror(errno);
        }
        ::close(fd);
    }
    // -F lets mkfs.ext4 work on a regular file, which it would otherwise question because it is
    // not a block device.
    const std::string command = "mkfs.ext4 -q -F '" + image.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return "mkfs.ext4 failed";
    return std::nullopt;
}

namespace {

// A loop device set up over the image, clearing itself on its last close; its open descriptor.
int attach(const std::filesystem::path& image, std::string& name, std::string& why) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        why = std::string("no loop devices here: ") + std::strerror(errno);
        return -1;
    }
    const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    int device = -1;
    // Another process may take the free device between the two steps: try again.
    for (int attempt = 0; attempt < 20 && device < 0 && backing >= 0; ++attempt) {
        // This names a free device but does not reserve it.
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            why = std::string("no free loop device: ") + std::strerror(errno);
            break;
        }
        name = "/dev/loop" + std::to_string(number);
        device = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
        if (device < 0) {
            why = "cannot open " + name + ": " + std::strerror(errno);
            break;
        }
        loop_config config{};
        config.fd = static_cast<__u32>(backing);
        // With autoclear the device lets go of its image when the last user is gone. A mount
        // counts as a user, so the caller can close the descriptor after mounting.
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(device, LOOP_CONFIGURE, &config) != 0) {
            why = "losetup refused: " + std::string(std::strerror(errno));
            ::close(device);
            // Back to -1 so that the loop condition allows another attempt. EBUSY means the device
            // was taken in between; other errors would not change by trying again.
            device = -1;
            if (errno != EBUSY)
                break;
        }
    }
    // A configured loop device holds its own reference to the backing file, so this descriptor is
    // no longer needed.
    if (backing >= 0)
        ::close(backing);
    ::close(control);
    return device;
}

} // namespace

// First occupies up to holdFree devices with filler images, then attaches the real image, which
// therefore gets a different device. With holdFree = 2 and loop0 and loop1 free, the fillers take
// those and the image lands on a later one.
std::optional<std::string> PrivateMounts::mountImage(const std::filesystem::path& image,
                                                     const std::filesystem::path& at,
                                                     std::string& why, int holdFree) {
    std::vector<int> held;
    std::vector<std::filesystem::path> fillers;
    for (int i = 0; i < holdFree; ++i) {
        const auto filler = image.parent_path() / ("filler-" + std::to_string(i) + ".img");
        std::string name;
        if (makeExt4Image(filler))
            break;
        if (const int fd = attach(filler, name, why); fd >= 0)
            held.push_back(fd);
        // Recorded even when attaching failed, since the file exists and must be removed at the
        // end.
        fillers.push_back(filler);
    }
    std::string name;
    const int device = attach(image, name, why);
    std::optional<std::string> result;
    if (device >= 0) {
        // Mounting takes its own hold on the device. If it fails, closing the descriptor below is
        // the last close and autoclear frees the device.
        if (::mount(name.c_str(), at.c_str(), "ext4", 0, nullptr) == 0) {
            mounted_.push_back(at);
            result = name;
        } else {
            why = "mounting " + name + " failed: " + std::strerror(errno);
        }
        ::close(device);
    }
    // Closing the descriptors frees the filler devices, as nothing is mounted from them.
    for (const int fd : held)
        ::close(fd);
    for (const auto& filler : fillers)
        std::filesystem::remove(filler);
    return result;
}

bool PrivateMounts::unmount(const std::filesystem::path& at) {
    if (::umount2(at.c_str(), MNT_DETACH) != 0)
        return false;
    // Searches from the back to drop the newest entry for the folder, leaving older mounts stacked
    // there on record. A reverse iterator's base() lies one element further on, hence the next():
    // for {A, B, A} and A the erased element is the third.
    if (const auto found = std::find(mounted_.rbegin(), mounted_.rend(), at);
        found != mounted_.rend())
        mounted_.erase(std::next(found).base());
    return true;
}

} // namespace sorvel::test
