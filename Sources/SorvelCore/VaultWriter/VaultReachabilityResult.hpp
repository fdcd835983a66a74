#pragma once

#include <string>
#include <vector>

namespace sorvel {

// Whether a folder can take notes; when it cannot, reason is a complete sentence for the user.
// outputFolderUnusable: the vault itself is there, but the folder notes go to inside or beside
// it cannot take them (missing, not a folder, a dangling link, not writable). outputFolderAway:
// the vault is there, but the output folder is a drive or share of its own that is away. Notes
// wait in every case but reachable, yet the user is told about a different folder.
struct VaultReachabilityResult {
    enum class Kind { reachable, unreachable, outputFolderUnusable, outputFolderAway };

    // Why an unreachable vault cannot take notes, for the words that tell the user.
    enum class Away {
        drive,      // its drive or share is away, or which one it is can't be read
        folder,     // the vault folder is missing on a disk that is there (renamed, removed, a
                    // file in its place)
        unwritable, // the folder is there but takes no file
        notChosen,  // there is no vault
        changed,    // the path leads to another folder of a disk that is there than the vault
                    // Sorvel knew there (a link re-pointed, a folder put in its place): asked
        otherDriveMounted, // a drive or share mounted over the vault folder hides it and does
                           // not show the user's vault: asked whether it is the vault
        driveElsewhere,    // the vault's drive or share is mounted, at another folder (reason
                           // names it)
    };

    Kind kind = Kind::reachable;
    std::string reason; // empty when reachable
    // The notes a drive or share taken as the vault hid in the folder under it, as paths below
    // the vault, until the user has seen them.
    std::vector<std::string> hiddenNotes = {};
    // Only while unreachable.
    Away away = Away::drive;
    // A drive or share was just mounted over the vault folder and taken: the vault folder is
    // another one than before, and what lives in it (the watch folder) is set up there again.
    bool mountedOver = false;
    // The drive still covers the folder the hidden notes lie in; else that folder is at the
    // vault path again while the drive is away.
    bool hiddenNotesCovered = true;

    static VaultReachabilityResult reachable() {
        return {Kind::reachable, {}, {}, Away::drive, false};
    }
    static VaultReachabilityResult unreachable(std::string reason, Away away = Away::drive) {
        return {Kind::unreachable, std::move(reason), {}, away, false};
    }
    static VaultReachabilityResult outputFolderUnusable(std::string reason) {
        return {Kind::outputFolderUnusable, std::move(reason), {}, Away::drive, false};
    }
    static VaultReachabilityResult outputFolderAway(std::string reason) {
        return {Kind::outputFolderAway, std::move(reason), {}, Away::drive, false};
    }
    bool isReachable() const { return kind == Kind::reachable; }
    // The vault folder itself answers, whatever its output folder does.
    bool isVaultConnected() const { return kind != Kind::unreachable; }

    friend bool operator==(const VaultReachabilityResult&,
                           const VaultReachabilityResult&) = default;
};

} // namespace sorvel
