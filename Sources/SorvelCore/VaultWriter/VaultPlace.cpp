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

// The Markdown notes found within the bounds above: one Sorvel did not write, one it did.
struct NotesFound {
    bool users = false;
    bool sorvels = false;
    bool both() const { return users && sorvels; }
};

// Hidden entries are Sorvel's probe and temporary files or an application's own.
void findNotes(const std::filesystem::path& folder, int depth, int& budget, NotesFound& found) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (!found.both() && budget > 0) {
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
        if (S_ISDIR(info.st_mode) && depth > 0)
            findNotes(path, depth - 1, budget, found);
        else if (S_ISREG(info.st_mode) && name.ends_with(".md"))
            (writtenBySorvel(path) ? found.sorvels : found.users) = true;
    }
    ::closedir(dir);
}

// What a folder holds that proves it: see Facts::holdsUsersVault and holdsVaultMarks. Empty
// folders (the watch folder's levels), probe files and other files prove nothing.
struct Proof {
    bool usersVault = false;
    bool vaultMarks = false;
};

Proof proofIn(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat((folder / ".obsidian").c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return {.usersVault = true, .vaultMarks = true};
    int budget = proofEntries;
    NotesFound found;
    findNotes(folder, proofDepth, budget, found);
    return {.usersVault = found.users, .vaultMarks = found.sorvels};
}

bool holdsUsersVault(const std::filesystem::path& folder) {
    return proofIn(folder).usersVault;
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
        const bool sameFilesystem = now.identity == was.filesystem.identity;
        if (sameFilesystem && now.place == was.filesystem.place) {
            // The folder waits for a drive or share: its bare mount point while one is missing
            // there (listed, remembered, or the one the user waits for).
            if (!was.coveredAt.empty() && (was.awaited || facts.unmountedMountPoint))
                return namedElsewhere(bareFolder(path, was.coveredAt, Verdict::standIn), path,
                                      facts.elsewhere);
            // The same folder, perhaps mounted elsewhere now, perhaps proven since: that is
            // renewed, nothing else. A drive an earlier version saw over it and did not take
            // left nothing true behind.
            Learned renewed = was;
            renewed.filesystem = now;
            renewed.proven = was.proven || proof;
            renewed.coveredAt.clear();
            if (facts.inode != 0)
                renewed.inode = facts.inode;
            if (renewed == was)
                return vaultJudgement();
            return vaultJudgement(std::move(renewed));
        }
        // A drive or share mounted at or above the vault folder (a bind mount of another folder
        // too) hides it: the drive is the vault when it proves itself or the user waits for
        // one there, else the user is asked and nothing is learned.
        const bool overTheFolder =
            VaultPaths::strictlyInside(now.mountPoint, was.filesystem.mountPoint) ||
            (!was.coveredAt.empty() && VaultPaths::lexicallyInside(path, now.mountPoint) &&
             VaultPaths::lexicallyInside(now.mountPoint, was.coveredAt));
        if (overTheFolder) {
            if (facts.holdsVaultMarks || facts.knownFilesystem || was.awaited) {
                Learned taken{.filesystem = now, .proven = true, .inode = facts.inode};
                taken.hidden = was.hidden;
                taken.hiddenIn = was.hiddenIn;
                if (!was.written.empty()) {
                    taken.hidden.insert(taken.hidden.end(), was.written.begin(), was.written.end());
                    taken.hiddenIn = was.filesystem;
                }
                Judgement judgement = vaultJudgement(std::move(taken));
                judgement.hidden = was.written;
                judgement.mountedOver = true;
                return judgement;
            }
            return standIn(StandIn::otherDriveMounted,
                           "Vault not connected: the drive or share mounted at " + now.mountPoint +
                               " now covers " + path +
                               " and doesn't show your vault (no Obsidian settings, no notes "
                               "from Sorvel), so Sorvel can't tell whether it is your vault.");
        }
        if (sameFilesystem) {
            const bool moved = (was.inode != 0 && was.inode == facts.inode) || facts.holdsWritten;
            if (moved) {
                // The same folder moved within its filesystem: its new place is learned.
                Learned renewed = was;
                renewed.filesystem = now;
                renewed.proven = was.proven || proof;
                if (facts.inode != 0)
                    renewed.inode = facts.inode;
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
    // A drive a vault was remembered on, or one the user waits for, not mounted now: the path
    // lies in its bare folder.
    for (const auto& [path, learned] : memory) {
        for (const std::string& mountPoint :
             {learned.filesystem.mountPoint, learned.awaited ? learned.coveredAt : std::string()}) {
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
    // Proof is judged again at each sighting, except of the folder already proven there.
    if (facts.folder &&
        (!was || !was->proven || !sameFilesystem || facts.now->place != was->filesystem.place)) {
        const Proof proof = proofIn(vault);
        facts.holdsUsersVault = proof.usersVault;
        facts.holdsVaultMarks = proof.vaultMarks;
    }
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

std::optional<VaultPlace::ChosenFolder>
VaultPlace::chosenFolder(const std::filesystem::path& folder) const {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    auto real = VaultPaths::resolved(folder);
    auto filesystem = VaultMounts::filesystemOf(real, mounts_);
    if (!filesystem)
        return std::nullopt;
    return ChosenFolder{.real = std::move(real),
                        .filesystem = std::move(*filesystem),
                        .inode = static_cast<std::uint64_t>(info.st_ino)};
}

void VaultPlace::choose(const std::filesystem::path& folder) {
    const auto chosen = chosenFolder(folder);
    if (!chosen)
        return;
    const auto& real = chosen->real;
    const auto now = &chosen->filesystem;
    // A bare mount point whose drive is away is taken on the user's word, yet proves nothing.
    const bool bare = VaultMounts::unmountedListedMountPoint(real, mounts_).has_value();
    const bool proven = !bare && (now->atMountRoot || holdsUsersVault(folder));
    const std::string vaultKey = VaultPaths::key(folder);
    memory_.change([&](Memory& memory) {
        Learned learned{.filesystem = *now, .proven = proven, .inode = chosen->inode};
        if (const auto found = memory.find(vaultKey); found != memory.end()) {
            const Learned& was = found->second;
            // Hidden notes stay until the user has seen them, whatever is chosen meanwhile.
            learned.hidden = was.hidden;
            learned.hiddenIn = was.hiddenIn;
            if (now->samePlace(was.filesystem)) {
                learned.written = was.written;
            } else if (!was.written.empty() &&
                       VaultPaths::strictlyInside(now->mountPoint, was.filesystem.mountPoint)) {
                // A drive chosen over the folder Sorvel wrote into hides those notes.
                learned.hidden.insert(learned.hidden.end(), was.written.begin(), was.written.end());
                learned.hiddenIn = was.filesystem;
            }
        }
        memory[vaultKey] = std::move(learned);
        return true;
    });
}

void VaultPlace::await(const std::filesystem::path& folder) {
    const auto chosen = chosenFolder(folder);
    if (!chosen)
        return;
    const auto& real = chosen->real;
    const auto now = &chosen->filesystem;
    // The drive waited for is mounted at the listed mount point the folder lies in, else at
    // the folder itself.
    const auto listed = VaultMounts::unmountedListedMountPoint(real, mounts_);
    const std::string vaultKey = VaultPaths::key(folder);
    memory_.change([&](Memory& memory) {
        Learned learned{.filesystem = *now,
                        .proven = false,
                        .inode = chosen->inode,
                        .coveredAt = listed ? withoutTrailingSeparators(*listed) : vaultKey,
                        .awaited = true};
        if (const auto found = memory.find(vaultKey); found != memory.end()) {
            // A drive known at the path is the one waited for already.
            if (!now->samePlace(found->second.filesystem))
                return false;
            learned.hidden = found->second.hidden;
            learned.hiddenIn = found->second.hiddenIn;
        }
        memory[vaultKey] = std::move(learned);
        return true;
    });
}

std::vector<std::string> VaultPlace::hiddenNotes(const std::filesystem::path& vault) const {
    const Memory memory = memory_.load();
    const auto found = memory.find(VaultPaths::key(vault));
    return found == memory.end() ? std::vector<std::string>{} : found->second.hidden;
}

VaultPlace::HiddenNotes VaultPlace::hiddenNow(const std::vector<std::string>& notes,
                                              bool folderThere, bool vaultThere,
                                              const std::vector<bool>& visible) {
    if (!folderThere)
        return {.notes = notes, .covered = true};
    if (vaultThere)
        return {.notes = {}, .covered = false};
    HiddenNotes now{.notes = {}, .covered = false};
    for (std::size_t note = 0; note < notes.size(); ++note)
        if (note < visible.size() && visible[note])
            now.notes.push_back(notes[note]);
    return now;
}

VaultPlace::HiddenNotes VaultPlace::sightHiddenNotes(const std::filesystem::path& vault,
                                                     const Judgement& judgement) {
    try {
        const std::string key = VaultPaths::key(vault);
        const Memory memory = memory_.load();
        const auto found = memory.find(key);
        if (found == memory.end() || found->second.hidden.empty())
            return {};
        const Learned& was = found->second;
        std::vector<bool> visible;
        bool anyVisible = false;
        for (const std::string& note : was.hidden) {
            visible.push_back(::access((vault / note).c_str(), F_OK) == 0);
            anyVisible = anyVisible || visible.back();
        }
        struct stat info {};
        const bool folder = ::stat(vault.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        bool folderThere = anyVisible;
        if (!was.hiddenIn.identity.empty()) {
            const auto now = folder
                                 ? VaultMounts::filesystemOf(VaultPaths::resolved(vault), mounts_)
                                 : std::nullopt;
            folderThere = now && now->samePlace(was.hiddenIn);
        }
        HiddenNotes now = hiddenNow(was.hidden, folderThere, judgement.isVault(), visible);
        if (now.notes != was.hidden)
            memory_.change([&](Memory& entries) {
                const auto entry = entries.find(key);
                if (entry == entries.end())
                    return false;
                // Only those judged above go: a note hidden meanwhile stays.
                auto& hidden = entry->second.hidden;
                const auto before = hidden.size();
                std::erase_if(hidden, [&](const std::string& note) {
                    return std::find(was.hidden.begin(), was.hidden.end(), note) !=
                               was.hidden.end() &&
                           std::find(now.notes.begin(), now.notes.end(), note) == now.notes.end();
                });
                if (hidden.empty())
                    entry->second.hiddenIn = {};
                return hidden.size() != before;
            });
        return now;
    } catch (const std::exception&) {
        return {};
    }
}

void VaultPlace::hiddenNotesSeen(const std::filesystem::path& vault) {
    memory_.change([key = VaultPaths::key(vault)](Memory& memory) {
        const auto found = memory.find(key);
        if (found == memory.end() || found->second.hidden.empty())
            return false;
        found->second.hidden.clear();
        found->second.hiddenIn = {};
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
            // A mount of its own hides no folder: nothing lies under it at the path.
            if (found == memory.end() || found->second.filesystem.atMountRoot)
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
