#include "SorvelCore/VaultWriter/VaultMounts.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

using namespace sorvel;
using namespace sorvel::test;
namespace fs = std::filesystem;

namespace {

// A kernel mount table as /proc/self/mountinfo gives it: the root, a btrfs subvolume, a share with
// an sshfs mounted over it later, and a bind of a folder of a drive onto a path with a space.
constexpr const char* mountTable =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/no-such-root rw\n"
    "30 22 0:40 /@home /home rw,relatime shared:2 - btrfs /dev/no-such-disk rw,subvol=/@home\n"
    "40 22 0:50 / /mnt/nas rw,relatime shared:3 - cifs //nas/notes rw\n"
    "41 40 0:51 / /mnt/nas rw,relatime shared:4 - fuse.sshfs me@host:/srv rw\n"
    "50 30 0:60 /Vaults/Work /home/u/Work\\040Vault rw shared:5 - ext4 /dev/no-such-usb rw\n";

// The filesystem under a path and the path's place in it, as the mount table says: the mount
// at the deepest point above the path (the later of two at one point), its root within the
// filesystem joined with the rest of the path.
TEST(VaultMounts, FindsTheFilesystemUnderAPathAndItsPlaceInIt) {
    TemporaryDirectory tmp("mounts");
    writeTextFile(tmp / "mountinfo", mountTable);
    const VaultMounts::Sources sources{
        .mountInfo = tmp / "mountinfo", .fstab = tmp / "fstab", .mountUnitFolders = {}};
    const struct {
        fs::path path;
        VaultFilesystem expected;
    } cases[] = {
        {"/srv/Vault", {"ext4:/dev/no-such-root", "/srv/Vault", "/", false}},
        {"/home/u/Notes/", {"btrfs:/dev/no-such-disk", "/@home/u/Notes", "/home", false}},
        {"/homely/Vault", {"ext4:/dev/no-such-root", "/homely/Vault", "/", false}},
        {"/mnt/nas/Vault", {"fuse.sshfs:host:/srv", "/Vault", "/mnt/nas", false}},
        {"/mnt/nas", {"fuse.sshfs:host:/srv", "/", "/mnt/nas", true}},
        {"/home/u/Work Vault",
         {"ext4:/dev/no-such-usb", "/Vaults/Work", "/home/u/Work Vault", true}},
        {"/home/u/Work Vault/Meetings/2026",
         {"ext4:/dev/no-such-usb", "/Vaults/Work/Meetings/2026", "/home/u/Work Vault", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(VaultMounts::filesystemOf(c.path, sources), c.expected);
    }
    EXPECT_EQ(
        VaultMounts::filesystemOf(
            "/srv", {.mountInfo = tmp / "missing", .fstab = tmp / "fstab", .mountUnitFolders = {}}),
        std::nullopt);
}

// Listed mount points (fstab, .mount units) against the mount table: missing only while what
// is mounted over the path lies above the deepest one listed.
TEST(VaultMounts, TellsWhichListedMountIsMissing) {
    TemporaryDirectory tmp("listed");
    writeTextFile(tmp / "mountinfo", mountTable);
    writeTextFile(tmp / "fstab", "UUID=1234 / ext4 defaults 0 1\n"
                                 "/dev/sdb1 /home btrfs subvol=@home 0 0\n"
                                 "//nas/notes /mnt/nas cifs noauto 0 0\n"
                                 "LABEL=USB /media/usb/ ext4 noauto,user 0 0\n"
                                 "/swapfile none swap sw 0 0\n");
    fs::create_directories(tmp / "units");
    writeTextFile(tmp / "units" / "srv-share.mount", "[Mount]\nWhat=host:/x\nWhere=/srv/share\n");
    writeTextFile(tmp / "units" / "other.service", "[Service]\nWhere=/srv/other\n");
    const VaultMounts::Sources sources{.mountInfo = tmp / "mountinfo",
                                       .fstab = tmp / "fstab",
                                       .mountUnitFolders = {tmp / "units"}};
    const struct {
        fs::path path;
        std::optional<fs::path> missing;
    } cases[] = {
        {"/media/usb", "/media/usb"},
        {"/media/usb/Vault", "/media/usb"},
        {"/media/usbstick/Vault", std::nullopt},
        {"/srv/share/Vault", "/srv/share"},
        {"/srv/other/Vault", std::nullopt},
        {"/mnt/nas/Vault", std::nullopt},
        {"/home/u/Notes", std::nullopt},
        {"/home/u/Work Vault", std::nullopt},
        {"/opt/Vault", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(VaultMounts::unmountedListedMountPoint(c.path, sources), c.missing);
    }
    // Without a readable mount table nothing can be told.
    EXPECT_EQ(VaultMounts::unmountedListedMountPoint(
                  "/media/usb/Vault",
                  {.mountInfo = tmp / "missing", .fstab = tmp / "fstab", .mountUnitFolders = {}}),
              std::nullopt);
}

} // namespace
