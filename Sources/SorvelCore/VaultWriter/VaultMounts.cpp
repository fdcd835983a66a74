/*
 * Turns a path into the filesystem and folder it stands for, and back, by reading the kernel's
 * mount table, and finds listed mount points with nothing mounted on them by setting fstab and
 * systemd units against that table. A path is matched to its mount by name, the mount's source
 * gives an identity, and the mount's root plus the rest of the path gives the place;
 * whereMounted() runs the same steps in reverse. Each call reads its sources afresh and keeps no
 * state. Mount points are matched by spelling, so a path through a link is matched as written, and
 * a failure comes back as no answer.
 */
#include "SorvelCore/VaultWriter/VaultMounts.hpp"

#include "SorvelCore/Support/WithoutTrailingSeparators.hpp"
#include "SorvelCore/VaultWriter/VaultPaths.hpp"

#include <blkid/blkid.h>
#include <libmount/libmount.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace sorvel::VaultMounts {

namespace {

struct TableFree {
    void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
struct IterFree {
    void operator()(libmnt_iter* iter) const { mnt_free_iter(iter); }
};
struct ProbeFree {
    void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};
using Table = std::unique_ptr<libmnt_table, TableFree>;

// Whether `outer` is `inner` or one of its ancestors, by the names alone.
bool isAtOrAbove(const std::string& outer, const std::string& inner) {
    // The character after the prefix must be a slash, so "/mnt/usb" is above "/mnt/usb/notes" but
    // not above "/mnt/usb2". Neither path may end in a slash, except "/" itself, which is handled
    // first.
    if (outer == "/" || outer == inner)
        return true;
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
}

// Holds copies, because the strings libmount hands out belong to the table and go away with it.
// `root` is the folder inside the filesystem that shows up at `target`: not "/" for a bind mount
// or a subvolume.
struct Mounted {
    std::string target;
    std::string root;
    std::string source;
    std::string type;
};

// The mount the path lies on: the deepest target at or above it, the later of equal ones (a
// mount over another hides it).
std::optional<Mounted> mountUnder(const std::string& path, const std::filesystem::path& mountInfo) {
    Table table(mnt_new_table());
    if (!table || mnt_table_parse_file(table.get(), mountInfo.c_str()) != 0)
        return std::nullopt;
    std::unique_ptr<libmnt_iter, IterFree> iter(mnt_new_iter(MNT_ITER_FORWARD));
    if (!iter)
        return std::nullopt;
    std::optional<Mounted> best;
    libmnt_fs* fs = nullptr;
    while (mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
        const char* target = mnt_fs_get_target(fs);
        if (target == nullptr || !isAtOrAbove(target, path))
            continue;
        // Only a shorter target is skipped. One of equal length is the same path, and being later
        // in the table it replaces the earlier.
        if (best && std::string_view(target).size() < best->target.size())
            continue;
        const char* root = mnt_fs_get_root(fs);
        const char* source = mnt_fs_get_source(fs);
        const char* type = mnt_fs_get_fstype(fs);
        best = Mounted{.target = target,
                       .root = root != nullptr ? root : "/",
                       .source = source != nullptr ? source : "",
                       .type = type != nullptr ? type : ""};
    }
    return best;
}

std::string lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reads the UUID from the device itself, which needs permission to open it. An unclear result,
// such as signs of two filesystems, counts as none. The value belongs to the probe and is copied
// into the returned string before the probe is freed.
std::string uuidFromSuperblock(const std::string& device) {
    std::unique_ptr<blkid_struct_probe, ProbeFree> probe(
        blkid_new_probe_from_filename(device.c_str()));
    if (!probe)
        return {};
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_UUID);
    const char* value = nullptr;
    if (blkid_do_safeprobe(probe.get()) != 0 ||
        blkid_probe_lookup_value(probe.get(), "UUID", &value, nullptr) != 0 || value == nullptr)
        return {};
    return value;
}

// An ordinary user may not read the device itself; udev's links name its UUID all the same.
std::string uuidFromUdevLinks(const std::string& device) {
    std::error_code error;
    // Both sides are made canonical, since the source may itself be a link, such as one under
    // /dev/mapper, while the links in by-uuid lead to the device node.
    const auto wanted = std::filesystem::canonical(device, error);
    if (error)
        return {};
    for (std::filesystem::directory_iterator links("/dev/disk/by-uuid", error), end;
         !error && links != end; links.increment(error)) {
        // A link that cannot be resolved is passed over; only an error of the listing itself ends
        // the search.
        std::error_code own;
        if (std::filesystem::canonical(links->path(), own) == wanted && !own)
            return links->path().filename().string();
    }
    return {};
}

// Prefers the UUID, which stays the same when a drive turns up as /dev/sdc1 instead of /dev/sdb1.
// A block device that yields none falls through to type and source, as shares do. These strings
// are compared with remembered ones, so a change of form makes known vaults look foreign.
std::string identityOf(const Mounted& mount) {
    struct stat device {};
    if (mount.source.starts_with("/dev/") && ::stat(mount.source.c_str(), &device) == 0 &&
        S_ISBLK(device.st_mode)) {
        std::string uuid = uuidFromSuperblock(mount.source);
        if (uuid.empty())
            uuid = uuidFromUdevLinks(mount.source);
        if (!uuid.empty())
            return "uuid:" + uuid;
    }
    // A share names its server and folder; a virtual filesystem its own name.
    return mount.type + ":" + sourceKey(mount.type, mount.source);
}

// Where= of a systemd .mount unit; empty without one.
std::string unitMountPoint(const std::filesystem::path& unit) {
    std::ifstream file(unit);
    std::string line;
    while (std::getline(file, line)) {
        // Leading blanks are skipped and the first match wins. The section is not looked at.
        const auto start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line.compare(start, 6, "Where=") == 0)
            return withoutTrailingSeparators(line.substr(start + 6));
    }
    return {};
}

// A listed mount point as the mount table would name it: with the links on its way followed
// (a "/home" that leads to "/var/home"). The mount point itself is not looked into: a share
// mounted there may not answer.
std::string resolvedTarget(const std::string& target) {
    // Trailing slashes go first: "/mnt/nas/" has an empty filename(), and the split into parent
    // and name below would lose "nas".
    const std::filesystem::path written(withoutTrailingSeparators(target));
    // "/" has no parent and name to split, so it is returned as it is.
    if (!written.has_relative_path())
        return written.string();
    return withoutTrailingSeparators(
        (VaultPaths::resolved(written.parent_path()) / written.filename()).string());
}

// Collects the mount points the system is set up to have, mounted or not. A folder or file that
// cannot be read adds nothing, and the same point may appear twice.
std::vector<std::string> listedMountPoints(const Sources& sources) {
    std::vector<std::string> listed;
    Table table(mnt_new_table());
    if (table && mnt_table_parse_fstab(table.get(), sources.fstab.c_str()) == 0) {
        std::unique_ptr<libmnt_iter, IterFree> iter(mnt_new_iter(MNT_ITER_FORWARD));
        libmnt_fs* fs = nullptr;
        while (iter && mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
            // Swap entries and targets such as "none" have no folder a vault could lie in.
            const char* target = mnt_fs_get_target(fs);
            if (target != nullptr && target[0] == '/' && !mnt_fs_is_swaparea(fs))
                listed.push_back(resolvedTarget(target));
        }
    }
    for (const auto& folder : sources.mountUnitFolders) {
        std::error_code error;
        for (std::filesystem::directory_iterator units(folder, error), end; !error && units != end;
             units.increment(error)) {
            if (units->path().extension() != ".mount")
                continue;
            // A unit without a Where= line gives an empty string, which fails this test as well.
            if (std::string where = unitMountPoint(units->path()); where.starts_with('/'))
                listed.push_back(resolvedTarget(where));
        }
    }
    return listed;
}

} // namespace

// Brings different spellings of one source to a single form. VaultMemory passes remembered
// identities through here too, so old entries follow whatever rules hold now.
std::string sourceKey(const std::string& type, const std::string& source) {
    std::string host;
    std::string rest;
    if (source.starts_with("//")) {
        // An SMB share: the server's and the share's names are both read without case.
        std::string key = lowered(source);
        // Stops at the two leading slashes: "//NAS/Media/" becomes "//nas/media".
        while (key.size() > 2 && key.back() == '/')
            key.pop_back();
        return key;
    }
    const auto colon = source.find(':');
    // Only "host:rest" goes on. Without a colon, with nothing before it, or with a slash ahead of
    // it, as in "a/b:c", the source is not of that form and stays as written.
    if (colon == std::string::npos || colon == 0 || source.starts_with('/') ||
        source.find('/') < colon)
        return source;
    host = source.substr(0, colon);
    rest = source.substr(colon + 1);
    // The user name is dropped, so the same folder reached under two logins has one key:
    // "Ann@NAS:/Export/" becomes "nas:/Export". Only the host is lowered, as folder names on the
    // server may differ by case.
    if (const auto at = host.rfind('@'); at != std::string::npos)
        host.erase(0, at + 1);
    // "host:/" is the server's top, "host:" a user's home on it; only rclone reads them alike.
    const bool rclone = type.ends_with("rclone");
    // A lone "/" is kept unless the type is rclone's: "nas:/" stays as it is, while "remote:/" on
    // "fuse.rclone" becomes "remote:".
    while ((rest.size() > 1 || (rclone && !rest.empty())) && rest.back() == '/')
        rest.pop_back();
    return lowered(host) + ":" + rest;
}

std::optional<VaultFilesystem> filesystemOf(const std::filesystem::path& path,
                                            const Sources& sources) {
    try {
        const std::string text = withoutTrailingSeparators(path.lexically_normal().string());
        const auto mount = mountUnder(text, sources.mountInfo);
        if (!mount)
            return std::nullopt;
        // With a mount at /mnt/usb whose root is "/@data", the path "/mnt/usb/notes" leaves
        // "/notes" and the place is "/@data/notes". A mount at "/" keeps the whole path, because
        // its target is the leading slash itself.
        std::string rest = text.substr(mount->target == "/" ? 0 : mount->target.size());
        std::string place = withoutTrailingSeparators(
            (std::filesystem::path(mount->root) / std::filesystem::path(rest).relative_path())
                .lexically_normal()
                .string());
        return VaultFilesystem{.identity = identityOf(*mount),
                               .place = std::move(place),
                               .mountPoint = mount->target,
                               .atMountRoot = mount->target == text};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Gives the listed mount point that the path waits for. With "/mnt/nas" listed and only "/"
// mounted, "/mnt/nas/vault" gives "/mnt/nas"; once something is mounted on "/mnt/nas" or between
// it and the vault, there is no answer.
std::optional<std::filesystem::path> unmountedListedMountPoint(const std::filesystem::path& path,
                                                               const Sources& sources) {
    try {
        const std::string text = withoutTrailingSeparators(path.lexically_normal().string());
        std::string deepestListed;
        // The deepest listed point decides, since it is the one whose mount would hold the path. A
        // repeated entry changes nothing.
        for (const std::string& listed : listedMountPoints(sources))
            if (isAtOrAbove(listed, text) && listed.size() > deepestListed.size())
                deepestListed = listed;
        if (deepestListed.empty())
            return std::nullopt;
        const auto mount = mountUnder(text, sources.mountInfo);
        // Without the mount table nothing can be told; mounted there or deeper: in place.
        if (!mount || isAtOrAbove(deepestListed, mount->target))
            return std::nullopt;
        return std::filesystem::path(deepestListed);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::filesystem::path>
whereMounted(const std::string& identity, const std::string& place, const Sources& sources) {
    try {
        Table table(mnt_new_table());
        if (!table || mnt_table_parse_file(table.get(), sources.mountInfo.c_str()) != 0)
            return std::nullopt;
        std::unique_ptr<libmnt_iter, IterFree> iter(mnt_new_iter(MNT_ITER_FORWARD));
        libmnt_fs* fs = nullptr;
        while (iter && mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
            const char* target = mnt_fs_get_target(fs);
            const char* root = mnt_fs_get_root(fs);
            const char* source = mnt_fs_get_source(fs);
            const char* type = mnt_fs_get_fstype(fs);
            // The identity of anything without a UUID starts with its type, so an entry lacking
            // one cannot be compared.
            if (target == nullptr || type == nullptr)
                continue;
            const Mounted mount{.target = target,
                                .root = root != nullptr ? root : "/",
                                .source = source != nullptr ? source : "",
                                .type = type};
            const std::string top = withoutTrailingSeparators(mount.root);
            // A mount that shows only part of the filesystem serves only places inside that part:
            // one with root "/@data" cannot reach "/@home/notes".
            if (!isAtOrAbove(top, place))
                continue;
            // Cheap before the device is read for its UUID.
            if (!identity.starts_with("uuid:") &&
                identity != mount.type + ":" + sourceKey(mount.type, mount.source))
                continue;
            // The full comparison is needed in both cases: for a UUID it reads the device, and for
            // a type and source it rules out a device that now yields a UUID and so goes by
            // another identity.
            if (identityOf(mount) != identity)
                continue;
            // The reverse of filesystemOf(): place "/@data/notes" under root "/@data" leaves
            // "/notes", which on target "/mnt/usb" gives "/mnt/usb/notes". The first fitting mount
            // in table order is returned, even when the filesystem is mounted more than once.
            const std::string rest = top == "/" ? place : place.substr(top.size());
            return std::filesystem::path(withoutTrailingSeparators(
                (std::filesystem::path(mount.target) / std::filesystem::path(rest).relative_path())
                    .lexically_normal()));
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace sorvel::VaultMounts
