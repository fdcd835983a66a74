/*
 * Gathers a few facts about the folder at a vault path and weighs them against a line of text kept
 * from an earlier look. judge() parses that line, look() asks the file system, and decide()
 * compares the two without touching the disk, so a verdict can be worked out from facts alone.
 * Nothing is stored here: a changed sighting goes back to the caller as text, to be handed in
 * again next time. The path functions stand apart from this and compare folders both by their
 * spelling and by where their links lead.
 */
#include "SorvelCore/VaultWriter/VaultIdentity.hpp"

#include <charconv>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sorvel {

namespace {

// First field of a kept line, compared exactly. It must hold no space, because parse() cuts the
// fields at spaces, and changing it turns every line kept so far into no memory.
constexpr std::string_view vaultSightingTag = "sorvel-vault-seen-1";
// Enough for any real vault's top level and first folders; a huge folder is not read whole.
constexpr int vaultEntriesLookedAt = 4096;
// As the kernel: a longer chain of links is a loop.
constexpr int vaultLinksFollowed = 40;

// Folds ASCII capitals only, so "Plan.MD" counts. A file named just ".md" does not: its leading
// dot starts the name, and extension() is empty.
bool isMarkdownName(const std::filesystem::path& name) {
    std::string extension = name.extension().string();
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension == ".md";
}

bool isHiddenVaultEntry(const std::filesystem::path& name) {
    const std::string text = name.filename().string();
    return !text.empty() && text.front() == '.';
}

// A Markdown file in the folder, or in a visible folder right below it. Links and other mounts
// below are not followed: a share hanging there must not hold up the answer for the vault.
bool vaultHoldsNotes(const std::filesystem::path& vault, dev_t device) {
    // One budget for the top level and all folders below together: 4000 entries at the top leave
    // 96 for everything underneath.
    int budget = vaultEntriesLookedAt;
    std::vector<std::filesystem::path> below;
    std::error_code error;
    for (std::filesystem::directory_iterator entries(vault, error), end;
         !error && entries != end && budget > 0; entries.increment(error), --budget) {
        const auto& entry = *entries;
        // Kept apart from `error`, which ends the loop: an entry that cannot be examined is passed
        // over and the listing goes on.
        std::error_code kind;
        if (entry.is_regular_file(kind) && isMarkdownName(entry.path().filename()))
            return true;
        // lstat() on a folder with something mounted on it gives the mounted device, so comparing
        // with the vault's device leaves other drives and shares out of `below`.
        struct stat folder {};
        if (!isHiddenVaultEntry(entry.path().filename()) && !entry.is_symlink(kind) &&
            entry.is_directory(kind) && ::lstat(entry.path().c_str(), &folder) == 0 &&
            folder.st_dev == device)
            below.push_back(entry.path());
    }
    for (const auto& folder : below) {
        error.clear();
        for (std::filesystem::directory_iterator entries(folder, error), end;
             !error && entries != end && budget > 0; entries.increment(error), --budget) {
            std::error_code kind;
            if (entries->is_regular_file(kind) && isMarkdownName(entries->path().filename()))
                return true;
        }
    }
    // Means that no note was found, which also covers a folder that could not be listed and a
    // budget used up before a note came by.
    return false;
}

// The attribute counts only when the mask says the kernel reports it; without that test a kernel
// that does not know it would seem to say "not a mount point".
bool isVaultMountRoot(const std::filesystem::path& vault, const struct stat& info) {
    struct statx extended {};
    if (::statx(AT_FDCWD, vault.c_str(), 0, STATX_BASIC_STATS, &extended) == 0 &&
        (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // Older kernels: a folder on another device than its parent is where a mount begins.
    struct stat parent {};
    // The kernel resolves "..", so for a vault path that is a link this is the parent of the
    // folder it leads to, the same folder `info` describes.
    return ::stat((vault / "..").c_str(), &parent) == 0 && parent.st_dev != info.st_dev;
}

// "/mnt/usb//" becomes "/mnt/usb", while "/" stays, since the last character is never removed.
std::filesystem::path vaultKeyForm(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Compares whole path parts: "/a/b" against "/a" gives "b" and is inside, "/a" against itself
// gives "." and is inside, "/ab" against "/a" gives "../ab" and is not. An absolute path against a
// relative one gives an empty result, which counts as outside.
bool lexicallyInsideVault(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const auto relative = vaultKeyForm(inner.lexically_normal())
                              .lexically_relative(vaultKeyForm(outer.lexically_normal()));
    return !relative.empty() && *relative.begin() != "..";
}

// The whole text must be a number that fits: "12x", an empty field and a value above 64 bits are
// all refused.
std::optional<std::uint64_t> sightingNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<bool> sightingFlag(std::string_view text) {
    if (text == "0" || text == "1")
        return text == "1";
    return std::nullopt;
}

} // namespace

// The path comes last because it is the one field that may hold spaces, as in "sorvel-vault-seen-1
// 2049 1 0 /mnt/usb/My Notes".
std::string VaultIdentity::Sighting::text() const {
    return std::string(vaultSightingTag) + " " + std::to_string(device) + " " +
           (mountPoint ? "1" : "0") + " " + (obsidian ? "1" : "0") + " " + path;
}

std::optional<VaultIdentity::Sighting> VaultIdentity::Sighting::parse(std::string_view text) {
    // The tag, three fields, then the path, which may hold spaces.
    std::string_view fields[4];
    // Takes four fields, each with the space after it, so what is left of the example in text() is
    // "/mnt/usb/My Notes", inner space included.
    for (auto& field : fields) {
        const auto space = text.find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        field = text.substr(0, space);
        text.remove_prefix(space + 1);
    }
    const auto device = sightingNumber(fields[1]);
    const auto mountPoint = sightingFlag(fields[2]);
    const auto obsidian = sightingFlag(fields[3]);
    // One bad field voids the whole line. A path with a line break is refused too, so a vault at
    // such a path has no memory.
    if (fields[0] != vaultSightingTag || !device || !mountPoint || !obsidian || text.empty() ||
        text.front() != '/' || text.find('\n') != std::string_view::npos)
        return std::nullopt;
    return Sighting{.path = std::string(text),
                    .device = *device,
                    .mountPoint = *mountPoint,
                    .obsidian = *obsidian};
}

std::string VaultIdentity::key(const std::filesystem::path& vault) {
    return vaultKeyForm(vault).string();
}

// Facts are filled in as far as they can be known; an early return leaves the rest at their
// defaults. Any failure of stat(), a denied one included, reads as nothing there.
VaultIdentity::Look VaultIdentity::look(const std::filesystem::path& vault) {
    Look now;
    struct stat info {};
    if (::stat(vault.c_str(), &info) != 0)
        return now;
    now.exists = true;
    now.folder = S_ISDIR(info.st_mode);
    if (!now.folder)
        return now;
    now.device = static_cast<std::uint64_t>(info.st_dev);
    now.mountPoint = isVaultMountRoot(vault, info);
    struct stat marker {};
    // lstat() looks at the entry itself, so a link named .obsidian counts even when it leads
    // nowhere.
    now.obsidian = ::lstat((vault / ".obsidian").c_str(), &marker) == 0;
    // A vault with .obsidian holds what a vault holds; its notes need not be looked for.
    now.notes = !now.obsidian && vaultHoldsNotes(vault, info.st_dev);
    return now;
}

VaultIdentity::Judgement VaultIdentity::decide(const std::filesystem::path& vault, const Look& now,
                                               const std::optional<Sighting>& seen) {
    if (!now.exists)
        return {.verdict = Verdict::missing, .reason = {}, .remember = std::nullopt};
    if (!now.folder)
        return {.verdict = Verdict::notFolder, .reason = {}, .remember = std::nullopt};
    const Sighting sighting{.path = key(vault),
                            .device = now.device,
                            .mountPoint = now.mountPoint,
                            .obsidian = now.obsidian};
    // A sighting of another path says nothing about this one, so after the vault path is changed
    // the folder is judged as if never seen. Both sides are in key() form, so a trailing slash
    // makes no difference.
    if (seen && seen->path == sighting.path) {
        const bool lostMount = seen->mountPoint && !now.mountPoint;
        const bool otherDevice = seen->device != now.device;
        const bool lostObsidian = seen->obsidian && !now.obsidian;
        // It takes both a changed place and lost content. Seen on device 2049 with .obsidian, now
        // on 2050 with only notes: refused. The same with .obsidian present: accepted, and the new
        // device number is remembered below. An unchanged mount on the same device passes even
        // when empty.
        if ((lostMount || otherDevice) && (!now.holdsVaultContent() || lostObsidian)) {
            const std::string why =
                lostMount ? "it is no longer a mount point"
                : lostObsidian
                    ? "it is on another drive than the vault was and has no .obsidian folder"
                    : "it is on another drive than the vault was and holds no notes";
            // Nothing new to remember, so the old sighting stays and the real vault is still
            // recognised when its drive returns.
            return {.verdict = Verdict::standIn,
                    .reason = "Vault not connected: " + sighting.path +
                              " is not the vault Sorvel last saw there (" + why +
                              "). Mount its drive or share and Sorvel adds the waiting notes; if "
                              "this folder is your vault now, choose it with Choose… in "
                              "Settings → Vault.",
                    .remember = std::nullopt};
        }
    }
    // Only a vault seen holding notes is remembered: a new empty folder proves nothing yet.
    std::optional<std::string> remember;
    if (now.holdsVaultContent() && (!seen || *seen != sighting))
        remember = sighting.text();
    return {.verdict = Verdict::vault, .reason = {}, .remember = std::move(remember)};
}

VaultIdentity::Judgement VaultIdentity::judge(const std::filesystem::path& vault,
                                              const std::optional<std::string>& memory) {
    try {
        const auto seen = memory ? Sighting::parse(*memory) : std::nullopt;
        return decide(vault, look(vault), seen);
    } catch (const std::exception&) {
        // Out of memory while listing: nothing is known, so nothing is written either.
        return {.verdict = Verdict::missing, .reason = {}, .remember = std::nullopt};
    }
}

// Walks the path part by part. With /home a link to /var/home, "/home/notes" reads the link at
// "home", starts again from "/" with "var" and "home" put before "notes", and ends as
// "/var/home/notes".
std::filesystem::path VaultIdentity::resolved(const std::filesystem::path& path) {
    if (!path.is_absolute())
        return path;
    try {
        // Parts still to walk, the next one last.
        std::vector<std::string> pending;
        // Adds the parts in reverse, so the first of them is taken next and whatever was still
        // waiting follows after. relative_path() drops the leading "/", which the walk handles by
        // itself.
        const auto push = [&pending](const std::filesystem::path& parts) {
            std::vector<std::string> names;
            for (const auto& part : parts.relative_path())
                names.push_back(part.string());
            pending.insert(pending.end(), names.rbegin(), names.rend());
        };
        push(path);
        std::filesystem::path current = "/";
        int links = 0;
        while (!pending.empty()) {
            const std::string part = std::move(pending.back());
            pending.pop_back();
            if (part.empty() || part == ".")
                continue;
            if (part == "..") {
                // Links before this part are already followed, so ".." leaves the folder a link
                // led to, not the one holding the link. The parent of "/" is "/".
                current = current.parent_path();
                continue;
            }
            const auto next = current / part;
            char target[PATH_MAX];
            // A part that is no link or does not exist gives -1 and is taken as written. So is
            // everything once the link limit is reached, which is what ends a loop of links.
            // readlink() writes no end mark, so the length is used, and a full buffer may be a
            // cut-off target.
            const ssize_t length =
                links < vaultLinksFollowed ? ::readlink(next.c_str(), target, sizeof target) : -1;
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
                current = next;
                continue;
            }
            ++links;
            const std::filesystem::path destination(std::string(target, length));
            // A relative target starts from the folder holding the link, which `current` still is,
            // because it was not moved on to `next`.
            if (destination.is_absolute())
                current = "/";
            push(destination);
        }
        return current;
    } catch (const std::exception&) {
        return path.lexically_normal();
    }
}

bool VaultIdentity::isAtOrBelow(const std::filesystem::path& inner,
                                const std::filesystem::path& outer) {
    // The spelling is compared first; the links are read only when that does not already say yes.
    return lexicallyInsideVault(inner, outer) ||
           lexicallyInsideVault(resolved(inner), resolved(outer));
}

} // namespace sorvel
