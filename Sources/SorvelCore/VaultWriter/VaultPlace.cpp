#include "SorvelCore/VaultWriter/VaultPlace.hpp"

#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sorvel {

namespace {

constexpr int memoryFormat = 1;
// As the kernel: a longer chain of links is a loop.
constexpr int linksFollowed = 40;

std::string withoutTrailingSeparators(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool lexicallyInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const auto relative =
        std::filesystem::path(withoutTrailingSeparators(inner.lexically_normal()))
            .lexically_relative(withoutTrailingSeparators(outer.lexically_normal()));
    return !relative.empty() && *relative.begin() != "..";
}

std::optional<std::filesystem::path> lexicalLevelsBelow(const std::filesystem::path& folder,
                                                        const std::filesystem::path& vault) {
    const std::filesystem::path relative =
        std::filesystem::path(withoutTrailingSeparators(folder.lexically_normal()))
            .lexically_relative(withoutTrailingSeparators(vault.lexically_normal()));
    if (relative.empty() || relative == "." || *relative.begin() == "..")
        return std::nullopt;
    return relative;
}

// Where the vault's drive was mounted, when that is not the vault path itself.
std::string atMount(const VaultFilesystem& filesystem, const std::string& path) {
    return filesystem.mountPoint.empty() || filesystem.mountPoint == "/" ||
                   filesystem.mountPoint == path
               ? std::string()
               : " (mounted at " + filesystem.mountPoint + " when Sorvel last saw it)";
}

// A share's identity remembered as its source was written: as it is compared now.
std::string identityKey(const std::string& identity) {
    const auto colon = identity.find(':');
    if (identity.starts_with("uuid:") || colon == std::string::npos)
        return identity;
    const std::string type = identity.substr(0, colon);
    return type + ":" + VaultMounts::sourceKey(type, identity.substr(colon + 1));
}

bool strictlyInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    return lexicallyInside(inner, outer) && withoutTrailingSeparators(inner.lexically_normal()) !=
                                                withoutTrailingSeparators(outer.lexically_normal());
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

// Held across a read-modify-write of the memory file: a second running copy that changes it
// meanwhile waits, rather than having its entry overwritten by a memory read before it wrote.
// Without the lock file (a read-only folder) the change goes ahead unlocked.
class MemoryFileLock {
public:
    explicit MemoryFileLock(const std::filesystem::path& memoryFile) {
        std::error_code error;
        std::filesystem::create_directories(memoryFile.parent_path(), error);
        const auto lockFile = memoryFile.string() + ".lock";
        fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~MemoryFileLock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    MemoryFileLock(const MemoryFileLock&) = delete;
    MemoryFileLock& operator=(const MemoryFileLock&) = delete;

private:
    int fd_ = -1;
};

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

VaultPlace::VaultPlace(Request request) : request_(std::move(request)) {}

VaultPlace::Judgement VaultPlace::decide(const std::filesystem::path& vault, const Facts& facts) {
    const std::string path = key(vault);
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
        if (!facts.learned->proven && strictlyInside(now.mountPoint, was.mountPoint)) {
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
    return gather(vault, load());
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
    const auto real = resolved(vault);
    facts.now = VaultMounts::filesystemOf(real, request_.mounts);
    // What a vault learned further up says holds only down to a drive mounted inside it: such
    // a mount is a filesystem of its own, not the bare folder of that vault's absent drive.
    if (facts.learned && facts.now && learnedAt != key(vault) &&
        lexicallyInside(facts.now->mountPoint, learnedAt) && facts.now->mountPoint != learnedAt)
        facts.learned.reset();
    std::string unmounted;
    if (const auto listed = VaultMounts::unmountedListedMountPoint(real, request_.mounts))
        unmounted = withoutTrailingSeparators(*listed);
    // A drive a vault was remembered on, not mounted now: the path lies in its bare folder.
    for (const auto& [path, learned] : memory) {
        const std::string& mountPoint = learned.filesystem.mountPoint;
        if (!facts.now || mountPoint.empty() || mountPoint == "/" ||
            mountPoint.size() <= unmounted.size() || !lexicallyInside(real, mountPoint) ||
            !strictlyInside(mountPoint, facts.now->mountPoint))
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
            remember(key(vault), *judgement.learn);
        return judgement;
    } catch (const std::exception&) {
        return {};
    }
}

VaultPlace::Choice VaultPlace::consider(const std::filesystem::path& folder) const {
    try {
        const Judgement judgement = decide(folder, gather(folder));
        const std::string path = key(folder);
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
    if (const auto now = VaultMounts::filesystemOf(resolved(folder), request_.mounts))
        remember(key(folder), Learned{.filesystem = *now,
                                      .proven = now->atMountRoot || holdsUsersVault(folder)});
}

std::optional<VaultPlace::Learned> VaultPlace::learned(const std::filesystem::path& vault) const {
    std::string from;
    return learnedFrom(load(), vault, from);
}

std::optional<VaultPlace::Learned> VaultPlace::learnedFrom(const Memory& memory,
                                                           const std::filesystem::path& vault,
                                                           std::string& from) {
    const std::string wanted = key(vault);
    if (const auto found = memory.find(wanted); found != memory.end()) {
        from = wanted;
        return found->second;
    }
    // A folder inside a vault learned before lies on that vault's filesystem: a subfolder of
    // the bare folder an absent drive leaves is no more the vault than the folder itself.
    std::optional<Learned> inside;
    for (const auto& [path, learned] : memory) {
        const auto levels = lexicalLevelsBelow(wanted, path);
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
    const Memory memory = load();
    for (const auto& [former, learned] : memory) {
        if (former == key(vault))
            continue;
        const auto levels = lexicalLevelsBelow(note, former);
        if (!levels || std::filesystem::exists(former, error))
            continue;
        const auto moved = vault / *levels;
        if (std::filesystem::is_regular_file(moved, error))
            return moved;
    }
    return std::nullopt;
}

VaultPlace::Memory VaultPlace::load() const {
    std::lock_guard guard(lock_);
    return loadLocked();
}

VaultPlace::Memory VaultPlace::loadLocked() const {
    if (!request_.memoryFile)
        return memory_;
    Memory memory;
    try {
        const auto document = nlohmann::json::parse(readWholeFile(*request_.memoryFile));
        if (document.value("format", 0) != memoryFormat)
            return memory;
        for (const auto& [path, entry] : document.at("vaults").items()) {
            const bool atMountRoot = entry.value("atMountRoot", false);
            // Entries from before proof was kept were learned on any choice: provisional,
            // unless a mount of their own.
            memory[path] = Learned{
                .filesystem = {.identity = identityKey(entry.at("identity").get<std::string>()),
                               .place = entry.at("place").get<std::string>(),
                               .mountPoint = entry.value("mountPoint", ""),
                               .atMountRoot = atMountRoot},
                .proven = entry.value("proven", atMountRoot),
                .written = entry.value("written", std::vector<std::string>{})};
        }
    } catch (const std::exception&) {
        // Missing or unreadable: nothing learned (a damaged file is replaced at the next choice).
    }
    return memory;
}

void VaultPlace::remember(const std::string& vaultKey, const Learned& learned) {
    std::lock_guard guard(lock_);
    std::optional<MemoryFileLock> fileLock;
    if (request_.memoryFile)
        fileLock.emplace(*request_.memoryFile);
    Memory memory = loadLocked();
    memory[vaultKey] = learned;
    storeLocked(memory);
}

void VaultPlace::noteWritten(const std::filesystem::path& vault,
                             const std::filesystem::path& note) {
    try {
        const auto levels = levelsBelow(note, vault);
        if (!levels)
            return;
        std::lock_guard guard(lock_);
        std::optional<MemoryFileLock> fileLock;
        if (request_.memoryFile)
            fileLock.emplace(*request_.memoryFile);
        Memory memory = loadLocked();
        const auto found = memory.find(key(vault));
        if (found == memory.end() || found->second.proven)
            return;
        auto& written = found->second.written;
        if (std::find(written.begin(), written.end(), levels->string()) != written.end())
            return;
        written.push_back(levels->string());
        storeLocked(memory);
    } catch (const std::exception&) {
        // Out of memory: the note is not named later, nothing else is lost.
    }
}

void VaultPlace::storeLocked(Memory memory) {
    if (!request_.memoryFile) {
        memory_ = std::move(memory);
        return;
    }
    nlohmann::json vaults = nlohmann::json::object();
    for (const auto& [path, entry] : memory) {
        vaults[path] = {{"identity", entry.filesystem.identity},
                        {"place", entry.filesystem.place},
                        {"mountPoint", entry.filesystem.mountPoint},
                        {"atMountRoot", entry.filesystem.atMountRoot},
                        {"proven", entry.proven}};
        if (!entry.written.empty())
            vaults[path]["written"] = entry.written;
    }
    const nlohmann::json document = {{"format", memoryFormat}, {"vaults", std::move(vaults)}};
    try {
        std::filesystem::create_directories(request_.memoryFile->parent_path());
        atomicWriteFile(*request_.memoryFile, document.dump(2) + "\n");
    } catch (const std::exception&) {
        // A full disk: the vault is judged as before; the next choice tries again.
    }
}

std::string VaultPlace::key(const std::filesystem::path& vault) {
    return withoutTrailingSeparators(vault);
}

std::filesystem::path VaultPlace::resolved(const std::filesystem::path& path) {
    if (!path.is_absolute())
        return path;
    try {
        // Parts still to walk, the next one last.
        std::vector<std::string> pending;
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
                current = current.parent_path();
                continue;
            }
            const auto next = current / part;
            char target[PATH_MAX];
            const ssize_t length =
                links < linksFollowed ? ::readlink(next.c_str(), target, sizeof target) : -1;
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
                current = next;
                continue;
            }
            ++links;
            const std::filesystem::path destination(std::string(target, length));
            if (destination.is_absolute())
                current = "/";
            push(destination);
        }
        return current;
    } catch (const std::exception&) {
        return path.lexically_normal();
    }
}

bool VaultPlace::isAtOrBelow(const std::filesystem::path& inner,
                             const std::filesystem::path& outer) {
    return lexicallyInside(inner, outer) || lexicallyInside(resolved(inner), resolved(outer));
}

std::optional<std::filesystem::path> VaultPlace::levelsBelow(const std::filesystem::path& folder,
                                                             const std::filesystem::path& vault) {
    if (auto levels = lexicalLevelsBelow(folder, vault))
        return levels;
    return lexicalLevelsBelow(resolved(folder), resolved(vault));
}

bool VaultPlace::setUpWouldMakeVault(const std::filesystem::path& folder,
                                     const std::filesystem::path& vault) {
    for (std::filesystem::path level = folder; level.has_relative_path();
         level = level.parent_path()) {
        struct stat entry {};
        if (::lstat(level.c_str(), &entry) == 0)
            return false; // it and everything above it are there
        if (isAtOrBelow(vault, level))
            return true;
    }
    return false;
}

std::error_code VaultPlace::makeLevelsBelow(const std::filesystem::path& vault,
                                            const std::filesystem::path& levels) {
    std::error_code error;
    std::filesystem::path current = vault;
    for (const auto& level : levels) {
        current /= level;
        if (!std::filesystem::create_directory(current, error) && error)
            return error;
    }
    return {};
}

bool VaultPlace::isFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

} // namespace sorvel
