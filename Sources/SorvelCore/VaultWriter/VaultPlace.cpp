#include "SorvelCore/VaultWriter/VaultPlace.hpp"

#include "SorvelCore/Support/WithoutTrailingSeparators.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/VaultWriter/VaultPaths.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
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

VaultPlace::Judgement VaultPlace::decide(const std::filesystem::path& vault, const Facts& facts) {
    const std::string path = VaultPaths::key(vault);
    if (!facts.exists) {
        if (facts.unmountedMountPoint)
            return bareFolder(path, *facts.unmountedMountPoint, Verdict::missing);
        return {};
    }
    if (!facts.folder)
        return {.verdict = Verdict::notFolder,
                .standIn = StandIn::none,
                .reason = {},
                .absentDrive = std::nullopt,
                .learn = std::nullopt};
    if (facts.learned) {
        if (!facts.now)
            return standIn(StandIn::unknownDrive,
                           "Vault not connected: Sorvel can't read which drive " + path +
                               " is on, so it can't tell whether it is your vault.");
        const VaultFilesystem& now = *facts.now;
        const VaultFilesystem& was = facts.learned->filesystem;
        if (now.identity == was.identity) {
            if (now.place == was.place) {
                // The same folder, perhaps mounted elsewhere now: that is renewed, nothing else.
                if (now.mountPoint != was.mountPoint)
                    return vaultJudgement(
                        Learned{.filesystem = now, .proven = facts.learned->proven});
                return vaultJudgement();
            }
            // Another folder of the same disk: nothing is hidden by writing there, but a proven
            // vault is not given up for it unasked.
            if (!facts.learned->proven)
                return vaultJudgement();
            return standIn(StandIn::otherFolder,
                           "Vault folder changed: " + path +
                               " now leads to a different folder on the same disk, not the "
                               "vault Sorvel knew there.");
        }
        // A drive or share mounted at or above a vault that was never proven is that vault.
        if (!facts.learned->proven && VaultPaths::strictlyInside(now.mountPoint, was.mountPoint)) {
            Judgement judgement = vaultJudgement(Learned{.filesystem = now, .proven = true});
            judgement.hidden = facts.learned->written;
            judgement.mountedOver = true;
            return judgement;
        }
        if (facts.unmountedMountPoint)
            return bareFolder(path, *facts.unmountedMountPoint, Verdict::standIn);
        return standIn(StandIn::otherDrive,
                       "Vault not connected: " + path +
                           " is on another drive or share (mounted at " + now.mountPoint +
                           ") than your vault" + atMount(was, path) +
                           ". Connect your vault's drive or share there and Sorvel adds the "
                           "waiting notes.");
    }
    if (facts.unmountedMountPoint)
        return bareFolder(path, *facts.unmountedMountPoint, Verdict::standIn);
    // Nothing learned yet: what is there is the vault, proven or provisional as it shows.
    if (!facts.now)
        return vaultJudgement();
    return vaultJudgement(Learned{.filesystem = *facts.now,
                                  .proven = facts.holdsUsersVault || facts.now->atMountRoot});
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
        const std::string& mountPoint = learned.filesystem.mountPoint;
        if (!facts.now || mountPoint.empty() || mountPoint == "/" ||
            mountPoint.size() <= unmounted.size() ||
            !VaultPaths::lexicallyInside(real, mountPoint) ||
            !VaultPaths::strictlyInside(mountPoint, facts.now->mountPoint))
            continue;
        unmounted = mountPoint;
    }
    if (!unmounted.empty())
        facts.unmountedMountPoint = std::filesystem::path(unmounted);
    if (facts.folder && !facts.learned)
        facts.holdsUsersVault = holdsUsersVault(vault);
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
        Judgement judgement = decide(vault, gather(vault));
        if (judgement.learn)
            remember(VaultPaths::key(vault), *judgement.learn);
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
    if (const auto now = VaultMounts::filesystemOf(VaultPaths::resolved(folder), mounts_))
        remember(
            VaultPaths::key(folder),
            Learned{.filesystem = *now, .proven = now->atMountRoot || holdsUsersVault(folder)});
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
        inside->written.clear(); // named by the paths below that vault, not this folder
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

void VaultPlace::remember(const std::string& vaultKey, const Learned& learned) {
    memory_.change([&](Memory& memory) {
        memory[vaultKey] = learned;
        return true;
    });
}

} // namespace sorvel
