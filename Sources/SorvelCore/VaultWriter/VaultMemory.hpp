#pragma once

#include "SorvelCore/VaultWriter/VaultFilesystem.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

// What Sorvel remembers of each vault path: the filesystem and place it was seen on, whether
// it was proven the user's vault, and the notes written into it. Kept in one
// file (JSON, written whole and atomically; re-read at each load so a second running copy's
// change counts; every change a read-modify-write under a lock on "<file>.lock" beside it, so
// two copies changing it at once lose nothing), or in this object alone without a file. Files
// of earlier versions are read as they were meant. Any thread; blocks on the file.
class VaultMemory {
public:
    // What is remembered for a vault path.
    struct Learned {
        VaultFilesystem filesystem;
        bool proven = false; // a mount of its own, or the user's vault seen in it
        // The notes Sorvel wrote into the folder, as paths below it, unless the folder is a
        // mount of its own: what a drive mounted over it later hides.
        std::vector<std::string> written = {};
        // The folder's inode on that filesystem: the same folder wherever it was moved within
        // it. 0: not known (learned by an earlier version).
        std::uint64_t inode = 0;
        // Notes a drive or share mounted over the folder hid, as paths below the vault: kept
        // until the user has seen them.
        std::vector<std::string> hidden = {};
        // The folder the hidden notes lie in; no identity when not known (an earlier version).
        VaultFilesystem hiddenIn = {};
        // The mount point whose drive or share this folder waits for, which is its bare mount
        // point until one is mounted there and never the vault; empty when none is.
        std::string coveredAt = {};
        // The user chose to wait at this path for a drive or share not mounted yet: whatever
        // is mounted there is the vault.
        bool awaited = false;

        friend bool operator==(const Learned&, const Learned&) = default;
    };

    // Keyed by the vault path without trailing separators.
    using Entries = std::map<std::string, Learned>;

    explicit VaultMemory(std::optional<std::filesystem::path> file);

    // Everything remembered; nothing when the file is missing or unreadable.
    Entries load() const;

    // Reads, lets `edit` change the entries, and stores them when it returns true; a second
    // copy changing the file meanwhile waits. Never throws (a full disk keeps the old file).
    void change(const std::function<bool(Entries&)>& edit);

private:
    Entries loadLocked() const; // callers hold lock_
    void storeLocked(Entries entries);

    std::optional<std::filesystem::path> file_;
    mutable std::mutex lock_;
    Entries entries_; // without a file
};

} // namespace sorvel
