#include "SorvelApp/Support/NotesDestination.hpp"

#include "SorvelApp/Support/UserFolderPath.hpp"
#include "SorvelCore/VaultWriter/VaultPaths.hpp"
#include "SorvelCore/VaultWriter/VaultProbe.hpp"

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace sorvel::NotesDestination {

namespace {

bool isRelativeOutputFolder(const AppSettingsStore& settings) {
    const auto outputFolder = settings.outputFolder();
    return outputFolder && !outputFolder->empty() && outputFolder->front() != '/';
}

std::string outputFolderText(const std::filesystem::path& folder) {
    return "The output folder " + folder.string();
}

// The output folder of a vault that answers: see probeVault.
VaultReachabilityResult probeOutputFolder(const std::filesystem::path& folder,
                                          const std::filesystem::path& vault, bool createdOnWrite) {
    struct stat entry {};
    if (::lstat(folder.c_str(), &entry) != 0) {
        const int error = errno;
        const auto relative =
            createdOnWrite ? VaultPaths::levelsBelow(folder, vault) : std::nullopt;
        if (relative && (error == ENOENT || error == ENOTDIR)) {
            // The write creates the missing levels, provided what already exists on the way
            // down from the vault is a folder.
            std::filesystem::path current = vault;
            for (const auto& part : *relative) {
                current /= part;
                struct stat step {};
                if (::lstat(current.c_str(), &step) != 0)
                    return VaultReachabilityResult::reachable();
                if (!VaultPaths::isFolder(current))
                    return VaultReachabilityResult::outputFolderUnusable(
                        outputFolderText(folder) + " can't be created: " + current.string() +
                        " is not a folder.");
            }
            return VaultReachabilityResult::reachable();
        }
        if (error == ENOENT || error == ENOTDIR)
            return VaultReachabilityResult::outputFolderUnusable(outputFolderText(folder) +
                                                                 " doesn't exist.");
        return VaultReachabilityResult::outputFolderUnusable(
            outputFolderText(folder) + " can't be reached (" +
            std::generic_category().message(error) + ").");
    }
    struct stat target {};
    if (::stat(folder.c_str(), &target) != 0)
        return VaultReachabilityResult::outputFolderUnusable(
            outputFolderText(folder) + " is a link to something that doesn't exist.");
    if (!S_ISDIR(target.st_mode))
        return VaultReachabilityResult::outputFolderUnusable(outputFolderText(folder) +
                                                             " exists but is not a folder.");
    VaultReachabilityResult writable = VaultProbe::check(folder);
    if (!writable.isReachable())
        return VaultReachabilityResult::outputFolderUnusable(std::move(writable.reason));
    return writable;
}

// Why the vault is not there, from its judgement.
VaultReachabilityResult::Away awayFor(const VaultPlace::Judgement& judgement) {
    using Away = VaultReachabilityResult::Away;
    if (judgement.elsewhere)
        return Away::driveElsewhere;
    if (judgement.changed())
        return Away::changed;
    if (judgement.standIn == VaultPlace::StandIn::otherDriveMounted)
        return Away::otherDriveMounted;
    if (judgement.folderMissing())
        return Away::folder;
    return Away::drive;
}

// A folder inside the vault that notes go to, as it is there now: a drive or share mounted at
// it is proven as the vault is, and its bare folder stands in for it once it is away.
std::optional<std::filesystem::path> outputFolderInside(const std::filesystem::path& folder,
                                                        const std::filesystem::path& vault) {
    if (folder == vault || !VaultPaths::levelsBelow(folder, vault) || !VaultPaths::isFolder(folder))
        return std::nullopt;
    return folder;
}

// An output folder inside the vault that is not there, below the mount point of a drive or
// share of its own that is away: writing would make it in that bare mount folder.
std::optional<VaultPlace::Judgement> missingBelowAbsentShare(const std::filesystem::path& folder,
                                                             const std::filesystem::path& vault,
                                                             const VaultPlace& place) {
    struct stat entry {};
    if (folder == vault || !VaultPaths::levelsBelow(folder, vault) ||
        ::lstat(folder.c_str(), &entry) == 0)
        return std::nullopt;
    auto judgement = place.judge(folder);
    if (judgement.verdict != VaultPlace::Verdict::missing || !judgement.absentDrive ||
        !VaultPaths::strictlyInside(*judgement.absentDrive, vault))
        return std::nullopt;
    return judgement;
}

// The output folder as it stands now, when it waits for a drive or share of its own: the
// judgement that says so.
std::optional<VaultPlace::Judgement> outputFolderWaiting(const std::filesystem::path& folder,
                                                         const std::filesystem::path& vault,
                                                         const VaultPlace& place) {
    if (const auto output = outputFolderInside(folder, vault)) {
        auto judgement = place.judge(*output);
        if (judgement.verdict == VaultPlace::Verdict::standIn)
            return judgement;
        return std::nullopt;
    }
    return missingBelowAbsentShare(folder, vault, place);
}

// The output folder inside the vault stands in for a drive or share of its own that is away:
// told as the output folder's, never as the vault's (the vault is there).
VaultReachabilityResult outputFolderAway(const std::filesystem::path& folder,
                                         const VaultPlace::Judgement& judgement) {
    const std::string reason = judgement.absentDrive
                                   ? "Output folder not connected: the drive or share mounted at " +
                                         judgement.absentDrive->string() +
                                         " isn't mounted. Notes wait in Sorvel until it is."
                                   : "Output folder not connected: " + folder.string() +
                                         " isn't on the drive or share it was on. Notes wait in "
                                         "Sorvel until that drive or share is back there.";
    return VaultReachabilityResult::outputFolderAway(reason);
}

} // namespace

std::optional<std::string> outputFolderAwayReason(const AppSettingsStore& settings) {
    return outputFolderAwayReason(resolve(settings), vault(settings), settings.vaultPlace());
}

std::optional<std::string>
outputFolderAwayReason(const std::optional<std::filesystem::path>& destination,
                       const std::optional<std::filesystem::path>& vaultFolder,
                       const VaultPlace& place) {
    if (!destination || !vaultFolder || !place.judge(*vaultFolder).isVault())
        return std::nullopt;
    const auto judgement = outputFolderWaiting(*destination, *vaultFolder, place);
    if (!judgement)
        return std::nullopt;
    return outputFolderAway(*destination, *judgement).reason;
}

std::optional<std::filesystem::path> vault(const AppSettingsStore& settings) {
    const auto vaultPath = settings.vaultPath();
    if (!vaultPath || vaultPath->empty())
        return std::nullopt;
    return UserFolderPath::resolve(*vaultPath);
}

std::optional<std::filesystem::path> resolve(const AppSettingsStore& settings) {
    const auto vaultFolder = vault(settings);
    if (!vaultFolder)
        return std::nullopt;
    const auto outputFolder = settings.outputFolder();
    if (!outputFolder || outputFolder->empty())
        return vaultFolder;
    if (outputFolder->front() == '/')
        return std::filesystem::path(*outputFolder);
    return *vaultFolder / *outputFolder;
}

std::vector<std::filesystem::path> vaultFolders(const AppSettingsStore& settings) {
    const auto vaultFolder = vault(settings);
    if (!vaultFolder)
        return {};
    std::vector<std::filesystem::path> folders{*vaultFolder};
    if (const auto destination = resolve(settings); destination && *destination != *vaultFolder)
        folders.push_back(*destination);
    return folders;
}

std::filesystem::path notePathNow(const AppSettingsStore& settings,
                                  const std::filesystem::path& note) {
    const auto vaultFolder = vault(settings);
    if (!vaultFolder)
        return note;
    const auto now = settings.vaultPlace().noteNow(note, *vaultFolder).value_or(note);
    try {
        const auto folders = vaultFolders(settings);
        for (const auto& folder : folders)
            if (VaultPaths::lexicalLevelsBelow(now, folder))
                return now;
        std::error_code error;
        if (!std::filesystem::is_regular_file(now, error))
            return now;
        const auto real = std::filesystem::canonical(now, error);
        if (error)
            return now;
        for (const auto& folder : folders) {
            const auto realFolder = std::filesystem::canonical(folder, error);
            if (error)
                continue;
            if (const auto levels = VaultPaths::lexicalLevelsBelow(real, realFolder))
                return folder / *levels;
        }
    } catch (const std::exception&) {
        // Spelled as it was recorded.
    }
    return now;
}

std::optional<VaultPlace::Judgement> judgeVault(const AppSettingsStore& settings) {
    const auto vaultFolder = vault(settings);
    if (!vaultFolder)
        return std::nullopt;
    return settings.vaultPlace().judge(*vaultFolder);
}

bool isVaultThere(const AppSettingsStore& settings) {
    const auto judgement = judgeVault(settings);
    return judgement && judgement->isVault();
}

std::optional<std::filesystem::path> prepareForWriting(const AppSettingsStore& settings) {
    const auto destination = resolve(settings);
    const auto vaultFolder = vault(settings);
    if (!destination || !vaultFolder || !isRelativeOutputFolder(settings))
        return destination;
    const auto relative = VaultPaths::levelsBelow(*destination, *vaultFolder);
    // An unplugged vault, or a bare folder in its place, gets nothing made; failures are left
    // to the write that follows.
    if (relative && isVaultThere(settings) &&
        !outputFolderWaiting(*destination, *vaultFolder, settings.vaultPlace()))
        VaultPaths::makeLevelsBelow(*vaultFolder, *relative);
    return destination;
}

VaultWriter writer(std::shared_ptr<const AppSettingsStore> settings) {
    // Every note created goes through here (a meeting, a memo, the queue's flush): one written
    // into a vault never proven is named to the vault place, so a drive mounted over that folder
    // later is told of.
    auto created = [settings](const std::filesystem::path& note) {
        if (const auto vaultFolder = vault(*settings))
            settings->vaultPlace().noteWritten(*vaultFolder, note);
    };
    return VaultWriter(
        [settings, write = VaultWriter().writeContents()](
            const std::string& text, const std::filesystem::path& destination) {
            // No vault chosen: the note waits in the queue for one, never lands beside the
            // program.
            if (!vault(*settings))
                throw std::runtime_error(noVaultReason);
            // Asked at the write itself: a drive can go between the probe and a long transcription.
            if (const auto judgement = judgeVault(*settings);
                judgement && judgement->verdict == VaultPlace::Verdict::standIn)
                throw std::runtime_error(judgement->reason);
            if (const auto vaultFolder = vault(*settings))
                if (const auto waiting = outputFolderWaiting(destination.parent_path(),
                                                             *vaultFolder, settings->vaultPlace()))
                    throw std::runtime_error(
                        outputFolderAway(destination.parent_path(), *waiting).reason);
            write(text, destination);
        },
        std::move(created));
}

VaultReachabilityResult probeVault(AppSettingsStore& settings) {
    const auto destination = resolve(settings);
    const auto vaultFolder = vault(settings);
    if (!destination || !vaultFolder)
        return VaultReachabilityResult::unreachable(noVaultReason,
                                                    VaultReachabilityResult::Away::notChosen);
    // The probe runs at start and at every mount change: the sighting that teaches the vault.
    const auto identity = settings.vaultPlace().sight(*vaultFolder);
    // Those found now and those found earlier (in this run or before it) that the user has not
    // seen yet, as they stand now: the memory keeps them. Told whether the vault is there or not.
    const auto hidden = settings.vaultPlace().sightHiddenNotes(*vaultFolder, identity);
    const auto withHidden = [&](VaultReachabilityResult state) {
        state.hiddenNotes = hidden.notes;
        state.hiddenNotesCovered = hidden.covered;
        return state;
    };
    if (identity.verdict == VaultPlace::Verdict::standIn) {
        VaultReachabilityResult refused =
            VaultReachabilityResult::unreachable(identity.reason + chooseAgainAdvice);
        refused.away = awayFor(identity);
        return withHidden(std::move(refused));
    }
    if (identity.verdict == VaultPlace::Verdict::missing && identity.absentDrive) {
        VaultReachabilityResult away = VaultReachabilityResult::unreachable(identity.reason);
        away.away = awayFor(identity);
        return withHidden(std::move(away));
    }
    VaultReachabilityResult state = VaultProbe::check(*vaultFolder);
    // What the user is told is away follows the judgement: the folder, or its drive or share.
    // A folder that is there but takes nothing is told as such.
    if (!state.isReachable() && state.away != VaultReachabilityResult::Away::unwritable &&
        identity.folderMissing())
        state.away = VaultReachabilityResult::Away::folder;
    if (state.isReachable() && *destination != *vaultFolder) {
        std::optional<VaultPlace::Judgement> waiting;
        if (const auto output = outputFolderInside(*destination, *vaultFolder)) {
            // Sighted, so a share of its own mounted there is learned as the vault is.
            if (auto seen = settings.vaultPlace().sight(*output);
                seen.verdict == VaultPlace::Verdict::standIn)
                waiting = std::move(seen);
        } else {
            waiting = missingBelowAbsentShare(*destination, *vaultFolder, settings.vaultPlace());
        }
        state = waiting ? outputFolderAway(*destination, *waiting)
                        : probeOutputFolder(*destination, *vaultFolder,
                                            isRelativeOutputFolder(settings));
    }
    state.mountedOver = identity.mountedOver;
    return withHidden(std::move(state));
}

std::function<void(const std::vector<std::string>&)>
hiddenNotesSeen(std::shared_ptr<AppSettingsStore> settings) {
    return [settings](const std::vector<std::string>&) {
        if (const auto vaultFolder = vault(*settings))
            settings->vaultPlace().hiddenNotesSeen(*vaultFolder);
    };
}

std::filesystem::path historyURLForQueued(const std::optional<std::filesystem::path>& destination,
                                          const std::string& filename) {
    if (destination)
        return *destination / filename;
    return std::filesystem::absolute(std::filesystem::path(filename));
}

} // namespace sorvel::NotesDestination
