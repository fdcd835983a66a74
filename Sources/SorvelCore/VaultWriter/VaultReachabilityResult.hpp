#pragma once

#include <string>
#include <vector>

namespace sorvel {

// Whether a folder can take notes; when it cannot, reason is a complete sentence for the user.
// outputFolderUnusable: the vault itself is there, but the folder notes go to inside or beside
// it cannot take them (missing, not a folder, a dangling link, not writable). Notes wait in
// both unusable cases, yet the user is told about a different folder.
struct VaultReachabilityResult {
    enum class Kind { reachable, unreachable, outputFolderUnusable };

    Kind kind = Kind::reachable;
    std::string reason; // empty when reachable
    // A drive or share just mounted over a vault that was never proven: the notes written into
    // the folder now under it, as paths below the vault.
    std::vector<std::string> hiddenNotes = {};
    // Unreachable because the vault folder itself is missing on a disk that is there (renamed,
    // removed, a file in its place), not because its drive or share is away.
    bool folderMissing = false;
    // A drive or share was just mounted over a vault that was never proven: the vault folder is
    // another one than before, and what lives in it (the watch folder) is set up there again.
    bool mountedOver = false;

    static VaultReachabilityResult reachable() { return {Kind::reachable, {}, {}, false, false}; }
    static VaultReachabilityResult unreachable(std::string reason) {
        return {Kind::unreachable, std::move(reason), {}, false, false};
    }
    static VaultReachabilityResult outputFolderUnusable(std::string reason) {
        return {Kind::outputFolderUnusable, std::move(reason), {}, false, false};
    }
    bool isReachable() const { return kind == Kind::reachable; }
    // The vault folder itself answers, whatever its output folder does.
    bool isVaultConnected() const { return kind != Kind::unreachable; }

    friend bool operator==(const VaultReachabilityResult&,
                           const VaultReachabilityResult&) = default;
};

} // namespace sorvel
