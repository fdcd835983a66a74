#include "SorvelCore/VaultWriter/VaultPlace.hpp"

#include "SorvelCore/Support/WithoutTrailingSeparators.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/VaultWriter/VaultPaths.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sorvel {

namespace {

// Where the vault's drive was mounted, when that is not the vault path itself.
std::string atMount(const VaultFilesystem& filesystem, const std::string& path) {
    return filesystem.mountPoint.empty() || filesystem.mountPoint == "/" ||
                   filesystem.mountPoint == path
               ? std::string()
               : " (mounted at " + filesystem.mountPoint + " when Sorvel last saw it)";
}

// How far the search for the user's own notes goes: a vault shows itself near its top, and a
// folder of Sorvel's notes alone must not cost a walk of a whole share.
constexpr int proofDepth = 3;
constexpr int proofEntries = 500;
constexpr std::size_t noteHeadBytes = 64 * 1024;

bool writtenBySorvel(const std::filesystem::path& note) {
    std::ifstream file(note, std::ios::binary);
    std::string head(noteHeadBytes, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    return head.find(NoteRenderer::summaryStartMarker) != std::string::npos ||
           head.find(NoteRenderer::transcriptStartMarker) != std::string::npos;
}

// A Markdown note Sorvel did not write, within the bounds above. Hidden entries are Sorvel's
// probe and temporary files or an application's own.
bool holdsUsersNote(const std::filesystem::path& folder, int depth, int& budget) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    bool found = false;
    while (!found && budget > 0) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr)
            break;
        const std::string_view name = entry->d_name;
        if (name.starts_with('.'))
            continue;
        --budget;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const auto path = folder / name;
        if (S_ISDIR(info.st_mode))
            found = depth > 0 && holdsUsersNote(path, depth - 1, budget);
        else if (S_ISREG(info.st_mode) && name.ends_with(".md"))
            found = !writtenBySorvel(path);
    }
    ::closedir(dir);
    return found;
}

// What proves a folder the user's vault by its content: Obsidian's settings folder, or a note
// Sorvel did not write. Empty folders (the watch folder's levels), Sorvel's own notes, probe
// files and other files prove nothing.
bool holdsUsersVault(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat((folder / ".obsidian").c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return true;
    int budget = proofEntries;
    return holdsUsersNote(folder, proofDepth, budget);
}

VaultPlace::Judgement bareFolder(const std::string& path, const std::filesystem::path& mountPoint,
                                 VaultPlace::Verdict verdict) {
    const std::string where = "the drive or share mounted at " + mountPoint.string();
    std::string reason = verdict == VaultPlace::Verdict::missing
                             ? "Vault not connected: " + path + " lies on " + where +
                                   ", which isn't mounted. Mount it and Sorvel adds the "
                                   "waiting notes."
                             : "Vault not connected: " + where + " isn't mounted, so " + path +
                                   " is only the folder it is mounted on. Mount it and Sorvel "
                                   "adds the waiting notes.";
    return {.verdict = verdict,
            .standIn = verdict == VaultPlace::Verdict::standIn ? VaultPlace::StandIn::bareFolder
                                                               : VaultPlace::StandIn::none,
            .reason = std::move(reason),
            .absentDrive = mountPoint,
            .learn = std::nullopt};
}

VaultPlace::Judgement standIn(VaultPlace::StandIn why, std::string reason) {
    return {.verdict = VaultPlace::Verdict::standIn,
            .standIn = why,
            .reason = std::move(reason),
            .absentDrive = std::nullopt,
            .learn = std::nullopt};
}

VaultPlace::Judgement vaultJudgement(std::optional<VaultPlace::Learned> learn = std::nullopt) {
    return {.verdict = VaultPlace::Verdict::vault,
            .standIn = VaultPlace::StandIn::none,
            .reason = {},
            .absentDrive = std::nullopt,
            .learn = std::move(learn)};
}

} // namespace

VaultPlace::VaultPlace(Request request)
    : mounts_(std::move(request.mounts)), memory_(std::move(request.memoryFile)) {}

namespace {

// The drive is away from the path, but mounted at another folder: named there.
VaultPlace::Judgement namedElsewhere(VaultPlace::Judgement judgement, const std::string& path,
                                     const std::optional<std::filesystem::path>& elsewhere) {
    if (!elsewhere || elsewhere->string() == path)
        return judgement;
    judgement.elsewhere = elsewhere;
    judgement.reason = "Vault not connected: your vault's drive or share is mounted at another "
                       "folder, so your vault is at " +
                       elsewhere->string() + " now, not at " + path +
                       ". Choose it there, or mount the drive or share where it was.";
    return judgement;
}

// The learned entry with a drive seen over its folder: what Sorvel wrote there is hidden.
VaultPlace::Learned covered(const VaultPlace::Learned& was, const std::string& mountPoint) {
    VaultPlace::Learned learned = was;
    learned.hidden.insert(learned.hidden.end(), was.written.begin(), was.written.end());
    learned.written.clear();
    learned.coveredAt = mountPoint;
    return learned;
}

} // namespace

VaultPlace::Judgement VaultPlace::decide(const std::filesystem::path& vault, const Facts& facts) {
    const std::string path = VaultPaths::key(vault);
    if (!facts.exists) {
        if (facts.unmountedMountPoint)
            return namedElsewhere(bareFolder(path, *facts.unmountedMountPoint, Verdict::missing),
                                  path, facts.elsewhere);
        return {};
    }
    if (!facts.folder)
        return {.verdict = Verdict::notFolder,
                .standIn = StandIn::none,
                .reason = {},
                .absentDrive = std::nullopt,
                .learn = std::nullopt};
    // What lies in the bare mount point of a drive that is away proves nothing: an application
    // started before the drive was mounted writes its settings there.
    const bool proof = facts.holdsUsersVault && !facts.unmountedMountPoint;
    if (facts.learned) {
        if (!facts.now)
            return standIn(StandIn::unknownDrive,
                           "Vault not connected: Sorvel can't read which drive " + path +
                               " is on, so it can't tell whether it is your vault.");
        const VaultFilesystem& now = *facts.now;
        const Learned& was = *facts.learned;
        if (now.identity == was.filesystem.identity) {
            const bool samePlace = now.place == was.filesystem.place;
            const bool moved =
                !samePlace && ((was.inode != 0 && was.inode == facts.inode) || facts.holdsWritten);
            if (samePlace && !was.coveredAt.empty())
                // A drive or share was seen mounted over this folder: its bare mount point.
                return namedElsewhere(bareFolder(path, was.coveredAt, Verdict::standIn), path,
                                      facts.elsewhere);
            if (samePlace || moved) {
                // The same folder, perhaps mounted elsewhere or moved now, perhaps proven since:
                // that is renewed, nothing else.
                Learned renewed = was;
                renewed.filesystem = now;
                renewed.proven = was.proven || proof;
                if (facts.inode != 0)
                    renewed.inode = facts.inode;
                if (renewed == was)
                    return vaultJudgement();
                return vaultJudgement(std::move(renewed));
            }
            // Another folder of the same disk: nothing is hidden by writing there, but a proven
            // vault is not given up for it unasked.
            if (!was.proven)
                return vaultJudgement();
            return standIn(StandIn::otherFolder,
                           "Vault folder changed: " + path +
                               " now leads to a different folder on the same disk, not the "
                               "vault Sorvel knew there.");
        }
        // A drive or share mounted at or above the vault folder hides it: the drive is the vault
        // when the memory knows it or it shows the user's vault, else the user is asked.
        const bool overTheFolder =
            VaultPaths::strictlyInside(now.mountPoint, was.filesystem.mountPoint) ||
            (!was.coveredAt.empty() && VaultPaths::lexicallyInside(path, now.mountPoint) &&
             VaultPaths::lexicallyInside(now.mountPoint, was.coveredAt));
        if (overTheFolder) {
            const Learned hiding = covered(was, now.mountPoint);
            if (facts.holdsUsersVault || facts.knownFilesystem) {
                Judgement judgement = vaultJudgement(Learned{.filesystem = now,
                                                             .proven = true,
                                                             .inode = facts.inode,
                                                             .hidden = hiding.hidden});
                judgement.hidden = was.written;
                judgement.mountedOver = true;
                return judgement;
            }
            Judgement judgement =
                standIn(StandIn::otherDriveMounted,
                        "Vault not connected: the drive or share mounted at " + now.mountPoint +
                            " now covers " + path +
                            " and doesn't show your vault (no Obsidian settings, no notes of "
                            "yours), so Sorvel can't tell whether it is your vault.");
            if (hiding != was)
                judgement.learn = hiding;
            judgement.hidden = was.written;
            return judgement;
        }
        if (facts.unmountedMountPoint)
            return namedElsewhere(bareFolder(path, *facts.unmountedMountPoint, Verdict::standIn),
                                  path, facts.elsewhere);
        return namedElsewhere(
            standIn(StandIn::otherDrive,
                    "Vault not connected: " + path + " is on another drive or share (mounted at " +
                        now.mountPoint + ") than your vault" + atMount(was.filesystem, path) +
                        ". Connect your vault's drive or share there and Sorvel adds the "
                        "waiting notes."),
            path, facts.elsewhere);
    }
    if (facts.unmountedMountPoint) {
        // Remembered as the bare mount point it is: whatever is mounted there later proves
        // itself as any folder does.
        Judgement judgement = bareFolder(path, *facts.unmountedMountPoint, Verdict::standIn);
        if (facts.now)
            judgement.learn = Learned{.filesystem = *facts.now,
                                      .proven = false,
                                      .inode = facts.inode,
                                      .coveredAt = facts.unmountedMountPoint->string()};
        return judgement;
    }
    // Nothing learned yet: what is there is the vault, proven or provisional as it shows.
    if (!facts.now)
        return vaultJudgement();
    return vaultJudgement(Learned{
        .filesystem = *facts.now, .proven = proof || facts.now->atMountRoot, .inode = facts.inode});
}

VaultPlace::Facts VaultPlace::gather(const std::filesystem::path& vault) const {
    return gather(vault, memory_.load());
}

VaultPlace::Facts VaultPlace::gather(const std::filesystem::path& vault,
                                     const Memory& memory) const {
    Facts facts;
    std::string learnedAt;
    facts.learned = learnedFrom(memory, vault, learnedAt);
    struct stat info {};
    facts.exists = ::stat(vault.c_str(), &info) == 0;
    facts.folder = facts.exists && S_ISDIR(info.st_mode);
    if (facts.exists && !facts.folder)
        return facts;
    const auto real = VaultPaths::resolved(vault);
    facts.now = VaultMounts::filesystemOf(real, mounts_);
    // What a vault learned further up says holds only down to a drive mounted inside it: such
    // a mount is a filesystem of its own, not the bare folder of that vault's absent drive.
    if (facts.learned && facts.now && learnedAt != VaultPaths::key(vault) &&
        VaultPaths::lexicallyInside(facts.now->mountPoint, learnedAt) &&
        facts.now->mountPoint != learnedAt)
        facts.learned.reset();
    std::string unmounted;
    if (const auto listed = VaultMounts::unmountedListedMountPoint(real, mounts_))
        unmounted = withoutTrailingSeparators(*listed);
    // A drive a vault was remembered on, not mounted now: the path lies in its bare folder.
    for (const auto& [path, learned] : memory) {
        for (const std::string& mountPoint : {learned.filesystem.mountPoint, learned.coveredAt}) {
            if (!facts.now || mountPoint.empty() || mountPoint == "/" ||
                mountPoint.size() <= unmounted.size() ||
                !VaultPaths::lexicallyInside(real, mountPoint) ||
                !VaultPaths::strictlyInside(mountPoint, facts.now->mountPoint))
                continue;
            unmounted = mountPoint;
        }
    }
    if (!unmounted.empty())
        facts.unmountedMountPoint = std::filesystem::path(unmounted);
    if (facts.folder)
        facts.inode = info.st_ino;
    const Learned* was = facts.learned ? &*facts.learned : nullptr;
    const bool sameFilesystem = was && facts.now && facts.now->identity == was->filesystem.identity;
    // Proof is judged again at each sighting, except of a vault already proven there.
    if (facts.folder && (!was || !was->proven || !sameFilesystem))
        facts.holdsUsersVault = holdsUsersVault(vault);
    if (facts.folder && sameFilesystem && facts.now->place != was->filesystem.place)
        facts.holdsWritten = std::any_of(was->written.begin(), was->written.end(),
                                         [&vault](const std::string& note) {
                                             return ::access((vault / note).c_str(), F_OK) == 0;
                                         });
    if (facts.now && !sameFilesystem)
        facts.knownFilesystem = std::any_of(memory.begin(), memory.end(), [&](const auto& entry) {
            return entry.second.filesystem.identity == facts.now->identity;
        });
    // Not the vault's filesystem at the path: where the vault's folder is now, if anywhere.
    if (was && (!sameFilesystem || !was->coveredAt.empty()))
        facts.elsewhere =
            VaultMounts::whereMounted(was->filesystem.identity, was->filesystem.place, mounts_);
    return facts;
}

VaultPlace::Judgement VaultPlace::judge(const std::filesystem::path& vault) const {
    try {
        return decide(vault, gather(vault));
    } catch (const std::exception&) {
        // Out of memory: nothing is known.
        return {};
    }
}

VaultPlace::Judgement VaultPlace::sight(const std::filesystem::path& vault) {
    try {
        const std::string key = VaultPaths::key(vault);
        // Judged without the lock (the facts may wait on a slow share), then learned only if the
        // memory is still what was judged: a note named meanwhile by a writer, or a change by
        // another copy, is never overwritten by an entry learned from an older read.
        constexpr int attempts = 3;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            const Memory before = memory_.load();
            Judgement judgement = decide(vault, gather(vault, before));
            if (!judgement.learn)
                return judgement;
            bool stale = false;
            memory_.change([&](Memory& memory) {
                stale = memory != before;
                if (stale)
                    return false;
                memory[key] = *judgement.learn;
                return true;
            });
            if (!stale)
                return judgement;
        }
        // Changed again after every read: judged once more under the lock.
        Judgement judgement;
        memory_.change([&](Memory& memory) {
            judgement = decide(vault, gather(vault, memory));
            if (!judgement.learn)
                return false;
            memory[key] = *judgement.learn;
            return true;
        });
        return judgement;
    } catch (const std::exception&) {
        return {};
    }
}

VaultPlace::Choice VaultPlace::consider(const std::filesystem::path& folder) const {
    try {
        const Judgement judgement = decide(folder, gather(folder));
        const std::string path = VaultPaths::key(folder);
        switch (judgement.standIn) {
        case StandIn::bareFolder:
            return {.needsQuestion = true,
                    .warning = "The drive or share mounted at " + judgement.absentDrive->string() +
                               " isn't mounted, so " + path +
                               " is only the folder it is mounted on. Notes written there are "
                               "hidden once the drive or share is mounted."};
        case StandIn::otherDrive:
            return {.needsQuestion = true,
                    .warning = path +
                               " is on another drive or share than the vault Sorvel knew at this "
                               "path. Choose it if this drive or share holds your vault now."};
        case StandIn::otherDriveMounted:
            return {.needsQuestion = true,
                    .warning = path +
                               " is now a drive or share mounted over the folder Sorvel knew at "
                               "this path, and it doesn't show your vault. Choose it if this "
                               "drive or share is your vault."};
        case StandIn::unknownDrive:
            return {.needsQuestion = true,
                    .warning = "Sorvel can't read which drive " + path +
                               " is on, so it can't tell whether it is the vault Sorvel knew "
                               "at this path."};
        case StandIn::otherFolder:
        case StandIn::none:
            return {};
        }
        return {};
    } catch (const std::exception&) {
        return {};
    }
}

void VaultPlace::choose(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    const auto real = VaultPaths::resolved(folder);
    const auto now = VaultMounts::filesystemOf(real, mounts_);
    if (!now)
        return;
    // A bare mount point whose drive is away is taken on the user's word, yet proves nothing.
    const bool bare = VaultMounts::unmountedListedMountPoint(real, mounts_).has_value();
    const bool proven = !bare && (now->atMountRoot || holdsUsersVault(folder));
    const std::string vaultKey = VaultPaths::key(folder);
    memory_.change([&](Memory& memory) {
        Learned learned{.filesystem = *now, .proven = proven, .inode = info.st_ino};
        // Hidden notes stay until the user has seen them, whatever is chosen meanwhile.
        if (const auto found = memory.find(vaultKey); found != memory.end())
            learned.hidden = found->second.hidden;
        memory[vaultKey] = std::move(learned);
        return true;
    });
}

std::vector<std::string> VaultPlace::hiddenNotes(const std::filesystem::path& vault) const {
    const Memory memory = memory_.load();
    const auto found = memory.find(VaultPaths::key(vault));
    return found == memory.end() ? std::vector<std::string>{} : found->second.hidden;
}

void VaultPlace::hiddenNotesSeen(const std::filesystem::path& vault) {
    memory_.change([key = VaultPaths::key(vault)](Memory& memory) {
        const auto found = memory.find(key);
        if (found == memory.end() || found->second.hidden.empty())
            return false;
        found->second.hidden.clear();
        return true;
    });
}

std::optional<VaultPlace::Learned> VaultPlace::learned(const std::filesystem::path& vault) const {
    std::string from;
    return learnedFrom(memory_.load(), vault, from);
}

std::optional<VaultPlace::Learned> VaultPlace::learnedFrom(const Memory& memory,
                                                           const std::filesystem::path& vault,
                                                           std::string& from) {
    const std::string wanted = VaultPaths::key(vault);
    if (const auto found = memory.find(wanted); found != memory.end()) {
        from = wanted;
        return found->second;
    }
    // A folder inside a vault learned before lies on that vault's filesystem: a subfolder of
    // the bare folder an absent drive leaves is no more the vault than the folder itself.
    std::optional<Learned> inside;
    for (const auto& [path, learned] : memory) {
        const auto levels = VaultPaths::lexicalLevelsBelow(wanted, path);
        if (!levels || path.size() <= from.size())
            continue;
        from = path;
        inside = learned;
        inside->filesystem.place = withoutTrailingSeparators(
            (std::filesystem::path(learned.filesystem.place) / *levels).lexically_normal());
        inside->filesystem.atMountRoot = false;
        // Named by the paths below that vault, not this folder.
        inside->written.clear();
        inside->hidden.clear();
        inside->inode = 0;
    }
    return inside;
}

std::filesystem::path VaultPlace::dialogStart(const std::filesystem::path& vault) const {
    const Judgement judgement = judge(vault);
    if (judgement.absentDrive)
        return std::filesystem::path(withoutTrailingSeparators(*judgement.absentDrive))
            .parent_path();
    if (judgement.verdict == Verdict::standIn)
        return std::filesystem::path(withoutTrailingSeparators(vault)).parent_path();
    return vault;
}

std::optional<std::filesystem::path> VaultPlace::noteNow(const std::filesystem::path& note,
                                                         const std::filesystem::path& vault) const {
    std::error_code error;
    if (std::filesystem::is_regular_file(note, error))
        return note;
    const Memory memory = memory_.load();
    for (const auto& [former, learned] : memory) {
        if (former == VaultPaths::key(vault))
            continue;
        const auto levels = VaultPaths::lexicalLevelsBelow(note, former);
        if (!levels || std::filesystem::exists(former, error))
            continue;
        const auto moved = vault / *levels;
        if (std::filesystem::is_regular_file(moved, error))
            return moved;
    }
    return std::nullopt;
}

void VaultPlace::noteWritten(const std::filesystem::path& vault,
                             const std::filesystem::path& note) {
    try {
        const auto levels = VaultPaths::levelsBelow(note, vault);
        if (!levels)
            return;
        const std::string name = levels->string();
        memory_.change([&](Memory& memory) {
            const auto found = memory.find(VaultPaths::key(vault));
            if (found == memory.end() || found->second.proven)
                return false;
            auto& written = found->second.written;
            if (std::find(written.begin(), written.end(), name) != written.end())
                return false;
            written.push_back(name);
            return true;
        });
    } catch (const std::exception&) {
        // Out of memory: the note is not named later, nothing else is lost.
    }
}

} // namespace sorvel
