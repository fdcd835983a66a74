#pragma once

#include "SorvelCore/VaultWriter/VaultFilesystem.hpp"
#include "SorvelCore/VaultWriter/VaultMemory.hpp"
#include "SorvelCore/VaultWriter/VaultMounts.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

// The vault's place and identity. A vault on a drive or share leaves a bare folder at its path
// while the drive is away; notes written there are hidden once the drive is mounted over them.
// So a vault is known by the filesystem it lies on and its place in it (VaultFilesystem),
// remembered per vault path. A folder proves itself the vault by being what the memory knows
// there (the same folder of the same filesystem, moved within it or not), by holding the user's
// vault (Obsidian's settings folder, notes Sorvel did not write), or, with nothing learned, by
// being a mount of its own; what is remembered without that proof (the user's choice of an
// empty folder, a first sighting) is provisional. Proof is judged again at each sighting.
//
// A drive or share mounted over a learned folder (a bind mount of another folder too) is the
// vault only when it proves itself: the memory knows it, it holds Obsidian's settings folder
// or a note Sorvel wrote (a loose Markdown file proves nothing), or the user chose to wait at
// the path for a drive not mounted yet. Taken, it is learned and the folder under it is never
// the vault again; the notes Sorvel wrote there are named as hidden. Not taken, the user is
// asked and nothing is learned: once it is gone, the folder is judged as before it came. A
// bare mount point whose drive is away proves nothing by what lies in it. Questions (judge,
// consider, dialogStart) never change the memory; only the user's choice, a sighting and the
// user having seen the hidden notes do.
//
// The memory is a VaultMemory (its file, or this object alone), re-read at each question so a
// second running copy's choice counts. Every member may be called from any thread; those that
// look at the disk block.
class VaultPlace {
public:
    struct Request {
        std::optional<std::filesystem::path> memoryFile = std::nullopt;
        VaultMounts::Sources mounts = {};
    };

    enum class Verdict {
        vault,     // the folder is the vault
        missing,   // nothing at the path, or a link to nothing
        notFolder, // something other than a folder
        standIn,   // a folder standing where the vault is not
    };

    // Why a folder stands in for the vault.
    enum class StandIn {
        none,
        unknownDrive,      // the mount table could not be read
        bareFolder,        // the folder a drive or share is mounted on, with nothing mounted there
        otherDrive,        // another drive or share than the vault's
        otherFolder,       // another folder of the disk the vault is on
        otherDriveMounted, // a drive or share mounted over the vault folder that does not prove
                           // itself: the user is asked whether it is the vault
    };

    // What is remembered for a vault path.
    using Learned = VaultMemory::Learned;

    // What decide() is given: all of it gathered from the disk and the memory.
    struct Facts {
        bool exists = false;
        bool folder = false;
        // The filesystem the path lies on (for a missing path, the one its nearest folder
        // would); none: the mount table could not be read.
        std::optional<VaultFilesystem> now;
        std::optional<Learned> learned; // what the memory holds for the path
        // The deepest mount point at or above the path, listed (fstab, a .mount unit) or
        // remembered as a vault's drive, with nothing mounted there now.
        std::optional<std::filesystem::path> unmountedMountPoint;
        // Obsidian's settings folder, or a note Sorvel did not write.
        bool holdsUsersVault = false;
        // Obsidian's settings folder, or a note Sorvel wrote: what proves a drive or share
        // mounted over the vault folder (any Markdown file may lie on a stranger's drive).
        bool holdsVaultMarks = false;
        // The filesystem at the path is one the memory knows as a vault's (under any path).
        bool knownFilesystem = false;
        // The folder's inode (0 when unknown), and whether it holds a note Sorvel wrote into
        // the learned vault: the marks of the same folder moved within its filesystem.
        std::uint64_t inode = 0;
        bool holdsWritten = false;
        // Where the learned vault's folder is reachable now, when its filesystem is mounted at
        // another folder than the path leads to.
        std::optional<std::filesystem::path> elsewhere = std::nullopt;
    };

    struct Judgement {
        Verdict verdict = Verdict::missing;
        StandIn standIn = StandIn::none;
        // For standIn, and for missing below an absent drive: why, for the user, ending in
        // what brings the vault back. What the user can do from where they are is for the
        // caller to add.
        std::string reason;
        // For a missing path or a bare folder: the mount point of the absent drive or share.
        std::optional<std::filesystem::path> absentDrive;
        // What a sighting remembers for the path from now on: a first sighting, a drive
        // mounted over the vault folder and taken, or the same folder seen mounted elsewhere,
        // moved or proven since.
        std::optional<Learned> learn;
        // A drive or share mounted over the vault folder and taken as the vault: the notes Sorvel
        // had written into the folder now under it, as paths below the vault.
        std::vector<std::string> hidden = {};
        // A drive or share mounted at or above the vault folder and taken as the vault: the
        // folder at the path is another one than before, which whatever was set up in the vault
        // must be set up in.
        bool mountedOver = false;
        // Not the vault, and the vault's own folder is reachable there now (its drive mounted
        // at another folder).
        std::optional<std::filesystem::path> elsewhere = std::nullopt;

        bool isVault() const { return verdict == Verdict::vault; }
        // Not the vault because of the folder itself, on a disk that is there: nothing at the
        // path, something other than a folder, or another folder of the vault's disk. False
        // for the vault and while its drive or share is away (or which it is can't be read).
        bool folderMissing() const {
            return (verdict == Verdict::missing && !absentDrive) || verdict == Verdict::notFolder;
        }
        // The path leads to another folder than the vault Sorvel knew there, on a disk that is
        // there: asked, never missing.
        bool changed() const { return standIn == StandIn::otherFolder; }
    };

    // Whether choosing the folder as the vault needs the user's word first, and the question.
    struct Choice {
        bool needsQuestion = false;
        std::string warning; // one paragraph: what the folder is, and what becomes of notes
    };

    explicit VaultPlace(Request request);

    // The decision, from the facts alone.
    static Judgement decide(const std::filesystem::path& vault, const Facts& facts);

    // The facts of the path now (its links followed).
    Facts gather(const std::filesystem::path& vault) const;

    // Is the folder at the path the vault? A question: nothing is remembered.
    Judgement judge(const std::filesystem::path& vault) const;

    // The folder at the path was seen where notes are about to go: judged, and what the
    // judgement says to learn is remembered. The one way a sighting teaches.
    Judgement sight(const std::filesystem::path& vault);

    // Before the user's choice of `folder` as the vault is taken: a question when the folder
    // stands in for a vault (a drive's bare folder, another drive, an unreadable mount table).
    Choice consider(const std::filesystem::path& folder) const;

    // The user chose the folder as the vault: what it lies on now is the vault from now on,
    // proven or provisional as the folder shows. Nothing is learned when the folder is not
    // there or its mount cannot be read. A drive chosen over a folder Sorvel wrote notes into
    // hides them: they are named.
    void choose(const std::filesystem::path& folder);

    // The user chose to wait at the folder for a drive or share not mounted there yet (asked
    // about its bare folder): the folder is no vault until one is mounted there, and whatever
    // is mounted there then is the vault, empty or not. Nothing is learned when the folder is
    // not there, its mount cannot be read, or the memory knows the drive of the path already.
    void await(const std::filesystem::path& folder);

    // A note was written into the vault: unless the vault is a mount of its own, its name is
    // kept, so that a drive mounted over the folder later can be told of.
    void noteWritten(const std::filesystem::path& vault, const std::filesystem::path& note);

    // The notes a drive or share mounted over the vault folder hid, as paths below the vault,
    // kept (across restarts) until the user has seen them.
    std::vector<std::string> hiddenNotes(const std::filesystem::path& vault) const;

    // The hidden notes as they stand now. Covered: the drive still lies over the folder they
    // are in. Otherwise that folder is at the vault path again (its drive away); a note no
    // longer there, or every note once that folder is the vault again, is no longer hidden.
    struct HiddenNotes {
        std::vector<std::string> notes;
        bool covered = true;
        friend bool operator==(const HiddenNotes&, const HiddenNotes&) = default;
    };
    // Decides from what the vault path shows now: whether the folder there is the one the
    // notes lie in (known: the folder they lie in was remembered), whether it is the vault, and
    // which of the notes are in it.
    static HiddenNotes hiddenNow(const std::vector<std::string>& notes, bool folderThere,
                                 bool vaultThere, const std::vector<bool>& visible);
    // At a sighting (the probe): the hidden notes now; those no longer hidden are forgotten.
    HiddenNotes sightHiddenNotes(const std::filesystem::path& vault, const Judgement& judgement);
    // The user has seen the hidden notes named: they are forgotten.
    void hiddenNotesSeen(const std::filesystem::path& vault);

    // What is remembered for the path, or derived from a vault learned above it; none for a
    // path never learned.
    std::optional<Learned> learned(const std::filesystem::path& vault) const;

    // Where a folder dialog for the vault should start: never inside a folder that stands in for
    // it (the parent of the missing mount, or of the vault), else the vault path itself.
    std::filesystem::path dialogStart(const std::filesystem::path& vault) const;

    // Where a note recorded at `note` is now: itself while it is there; the same file inside
    // `vault` when it lay in a vault the user used before that is no longer there (the vault
    // folder moved and its new path set); none otherwise.
    std::optional<std::filesystem::path> noteNow(const std::filesystem::path& note,
                                                 const std::filesystem::path& vault) const;

private:
    using Memory = VaultMemory::Entries;
    // learned() from a loaded memory, and in `from` the vault path it comes from.
    static std::optional<Learned>
    learnedFrom(const Memory& memory, const std::filesystem::path& vault, std::string& from);
    Facts gather(const std::filesystem::path& vault, const Memory& memory) const;
    // A folder the user chose: where it really lies, on which filesystem, and its inode; none
    // for a path that is no folder now.
    struct ChosenFolder {
        std::filesystem::path real;
        VaultFilesystem filesystem;
        std::uint64_t inode = 0;
    };
    std::optional<ChosenFolder> chosenFolder(const std::filesystem::path& folder) const;

    VaultMounts::Sources mounts_;
    VaultMemory memory_;
};

} // namespace sorvel
