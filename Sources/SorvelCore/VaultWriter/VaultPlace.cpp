#include "SorvelCore/VaultWriter/VaultPlace.hpp"

#include "SorvelCore/Support/FileOperations.hpp"

#include <nlohmann/json.hpp>

#include <climits>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sorvel {

namespace {

constexpr int memoryFormat = 1;
// As the kernel: a longer chain of links is a loop.
constexpr int linksFollowed = 40;
constexpr std::string_view probeFilePrefix = ".sorvel-write-probe-";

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

// Anything in the folder but the probe files of a vault probe.
bool folderHoldsAnything(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name.starts_with(probeFilePrefix))
            continue;
        found = true;
        break;
    }
    ::closedir(dir);
    return found;
}

// Where the vault's drive was mounted, when that is not the vault path itself.
std::string atMount(const VaultFilesystem& filesystem, const std::string& path) {
    return filesystem.mountPoint.empty() || filesystem.mountPoint == "/" ||
                   filesystem.mountPoint == path
               ? std::string()
               : " (mounted at " + filesystem.mountPoint + " when Sorvel last saw it)";
}

} // namespace

VaultPlace::VaultPlace(Request request) : request_(std::move(request)) {}

VaultPlace::Judgement VaultPlace::decide(const std::filesystem::path& vault, const Facts& facts) {
    if (!facts.exists)
        return {.verdict = Verdict::missing, .reason = {}, .learn = std::nullopt};
    if (!facts.folder)
        return {.verdict = Verdict::notFolder, .reason = {}, .learn = std::nullopt};
    const std::string path = key(vault);
    if (facts.learned) {
        if (!facts.now)
            return {.verdict = Verdict::standIn,
                    .reason = "Vault not connected: Sorvel can't read which drive " + path +
                              " is on, so it can't tell whether it is your vault.",
                    .learn = std::nullopt};
        if (!facts.now->samePlace(*facts.learned))
            return {.verdict = Verdict::standIn,
                    .reason = "Vault not connected: " + path +
                              " is not on the drive or share your vault is on" +
                              atMount(*facts.learned, path) +
                              ". Mount that drive or share and Sorvel adds the waiting notes.",
                    .learn = std::nullopt};
        // The same filesystem, perhaps mounted elsewhere now: that is renewed, nothing else.
        std::optional<VaultFilesystem> renewed;
        if (facts.now->mountPoint != facts.learned->mountPoint)
            renewed = facts.now;
        return {.verdict = Verdict::vault, .reason = {}, .learn = std::move(renewed)};
    }
    if (facts.unmountedMountPoint)
        return {.verdict = Verdict::standIn,
                .reason = "Vault not connected: the drive or share mounted at " +
                          facts.unmountedMountPoint->string() + " isn't mounted, so " + path +
                          " is only the folder it is mounted on. Mount it and Sorvel adds the "
                          "waiting notes.",
                .learn = std::nullopt};
    // Nothing learned yet (a vault from before the memory): a folder with something in it, or
    // a mount of its own, is learned; an empty one proves nothing.
    std::optional<VaultFilesystem> first;
    if (facts.now && (facts.holdsAnything || facts.now->atMountRoot))
        first = facts.now;
    return {.verdict = Verdict::vault, .reason = {}, .learn = std::move(first)};
}

VaultPlace::Facts VaultPlace::gather(const std::filesystem::path& vault) const {
    Facts facts;
    std::string learnedAt;
    facts.learned = learnedFrom(vault, learnedAt);
    struct stat info {};
    if (::stat(vault.c_str(), &info) != 0)
        return facts;
    facts.exists = true;
    facts.folder = S_ISDIR(info.st_mode);
    if (!facts.folder)
        return facts;
    const auto real = resolved(vault);
    facts.now = VaultMounts::filesystemOf(real, request_.mounts);
    // What a vault learned further up says holds only down to a drive mounted inside it: such
    // a mount is a filesystem of its own, not the bare folder of that vault's absent drive.
    if (facts.learned && facts.now && learnedAt != key(vault) &&
        lexicallyInside(facts.now->mountPoint, learnedAt) && facts.now->mountPoint != learnedAt)
        facts.learned.reset();
    facts.unmountedMountPoint = VaultMounts::unmountedListedMountPoint(real, request_.mounts);
    facts.holdsAnything = folderHoldsAnything(vault);
    return facts;
}

VaultPlace::Judgement VaultPlace::judge(const std::filesystem::path& vault) {
    try {
        Judgement judgement = decide(vault, gather(vault));
        if (judgement.learn)
            remember(key(vault), *judgement.learn);
        return judgement;
    } catch (const std::exception&) {
        // Out of memory: nothing is known, so nothing is written either.
        return {.verdict = Verdict::missing, .reason = {}, .learn = std::nullopt};
    }
}

VaultPlace::Choice VaultPlace::consider(const std::filesystem::path& folder) const {
    try {
        const Facts facts = gather(folder);
        if (!facts.exists || !facts.folder)
            return {};
        const std::string path = key(folder);
        const std::string hidden =
            " Notes written there are hidden once the drive or share is mounted.";
        if (facts.learned && !(facts.now && facts.now->samePlace(*facts.learned)))
            return {.needsQuestion = true,
                    .warning = path + " is not on the drive or share your vault was on" +
                               atMount(*facts.learned, path) +
                               "; it may be the empty folder the drive is mounted on." + hidden};
        if (facts.unmountedMountPoint)
            return {.needsQuestion = true,
                    .warning = "The drive or share mounted at " +
                               facts.unmountedMountPoint->string() + " isn't mounted, so " + path +
                               " is only the folder it is mounted on." + hidden};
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
        remember(key(folder), *now);
}

std::optional<VaultFilesystem> VaultPlace::learned(const std::filesystem::path& vault) const {
    std::string from;
    return learnedFrom(vault, from);
}

std::optional<VaultFilesystem> VaultPlace::learnedFrom(const std::filesystem::path& vault,
                                                       std::string& from) const {
    std::lock_guard guard(lock_);
    const Memory memory = load();
    const std::string wanted = key(vault);
    if (const auto found = memory.find(wanted); found != memory.end()) {
        from = wanted;
        return found->second;
    }
    // A folder inside a vault learned before lies on that vault's filesystem: a subfolder of
    // the bare folder an absent drive leaves is no more the vault than the folder itself.
    std::optional<VaultFilesystem> inside;
    for (const auto& [path, filesystem] : memory) {
        const auto levels = lexicalLevelsBelow(wanted, path);
        if (!levels || path.size() <= from.size())
            continue;
        from = path;
        inside = filesystem;
        inside->place = withoutTrailingSeparators(
            (std::filesystem::path(filesystem.place) / *levels).lexically_normal());
        inside->atMountRoot = false;
    }
    return inside;
}

std::filesystem::path VaultPlace::dialogStart(const std::filesystem::path& vault) const {
    const Facts facts = gather(vault);
    if (decide(vault, facts).verdict != Verdict::standIn)
        return vault;
    std::filesystem::path outside = vault;
    if (facts.unmountedMountPoint)
        outside = *facts.unmountedMountPoint;
    else if (facts.learned && isAtOrBelow(vault, facts.learned->mountPoint) &&
             facts.learned->mountPoint != "/")
        outside = facts.learned->mountPoint;
    return std::filesystem::path(withoutTrailingSeparators(outside)).parent_path();
}

std::optional<std::filesystem::path> VaultPlace::noteNow(const std::filesystem::path& note,
                                                         const std::filesystem::path& vault) const {
    std::error_code error;
    if (std::filesystem::is_regular_file(note, error))
        return note;
    Memory memory;
    {
        std::lock_guard guard(lock_);
        memory = load();
    }
    for (const auto& [former, filesystem] : memory) {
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
    if (!request_.memoryFile)
        return memory_;
    Memory memory;
    try {
        const auto document = nlohmann::json::parse(readWholeFile(*request_.memoryFile));
        if (document.value("format", 0) != memoryFormat)
            return memory;
        for (const auto& [path, entry] : document.at("vaults").items())
            memory[path] = VaultFilesystem{.identity = entry.at("identity").get<std::string>(),
                                           .place = entry.at("place").get<std::string>(),
                                           .mountPoint = entry.value("mountPoint", ""),
                                           .atMountRoot = entry.value("atMountRoot", false)};
    } catch (const std::exception&) {
        // Missing or unreadable: nothing learned (a damaged file is replaced at the next choice).
    }
    return memory;
}

void VaultPlace::remember(const std::string& vaultKey, const VaultFilesystem& filesystem) {
    std::lock_guard guard(lock_);
    Memory memory = load();
    memory[vaultKey] = filesystem;
    if (!request_.memoryFile) {
        memory_ = std::move(memory);
        return;
    }
    nlohmann::json vaults = nlohmann::json::object();
    for (const auto& [path, entry] : memory)
        vaults[path] = {{"identity", entry.identity},
                        {"place", entry.place},
                        {"mountPoint", entry.mountPoint},
                        {"atMountRoot", entry.atMountRoot}};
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
