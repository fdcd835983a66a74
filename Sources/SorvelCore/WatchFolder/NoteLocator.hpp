#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sorvel {

class NoteFileReader;
class VaultNoteIndex;

// Where a note the system wrote is now, whatever its user did to it: under its name in the
// notes folder, where it was last seen, else anywhere in the vault by its SHA-256 as written or
// by its identity (NoteIdentity: renamed, filed in another folder, written into, or the output
// folder changed since), else waiting in the offline queue under its name. It answers from the
// vault's note index (VaultNoteIndex) and walks nothing: a file holding exactly the bytes
// written answers before one that only carries the identity, the one at the last-seen place
// before another, and an identity alone stands for the note only when no other file carries it;
// a file holding another record's note never answers. Nothing is said of a vault that is not
// there but what the queue holds; until the index first covers the vault a note it lacks is not
// known yet, and after that it is gone. Never throws; any thread.
class NoteLocator {
public:
    enum class Where {
        unknown,     // the vault is not there, and the queue does not hold it
        asWritten,   // under its name in the notes folder, as written
        moved,       // elsewhere in the vault, as written
        edited,      // changed since it was written, under its name or wherever it is now
        queued,      // waiting in the offline queue
        gone,        // in neither, while the vault is there and its index covers it
        notKnownYet, // not found, but the index has not covered the vault yet
    };

    struct Found {
        Where where = Where::unknown;
        // The note in the vault, for asWritten, moved and edited.
        std::optional<std::filesystem::path> path{};
        bool operator==(const Found&) const = default;
    };

    struct Places {
        // Where notes are written now; none without a vault.
        std::optional<std::filesystem::path> notesFolder{};
        // The whole vault, where a note is looked for by its identity or digest; none: the
        // notes folder alone.
        std::optional<std::filesystem::path> vault{};
        // Whether the vault is there to tell; a bare folder where its drive is not mounted is not.
        bool vaultThere = true;
        // Whether the offline queue holds a note of that name; empty: it holds none.
        std::function<bool(const std::string& name)> inQueue{};
        // The index of the vault's notes, kept current by its owner; none: the locator makes
        // one of its own at construction, which reads every note of the vault (for one-off
        // callers).
        std::shared_ptr<const VaultNoteIndex> index = nullptr;
        // Reads a note's name or last-seen place that lies outside what the index covers; none:
        // the disk as it is.
        std::shared_ptr<const NoteFileReader> reader = nullptr;
    };

    struct Query {
        // The note's file name as written in the notes folder.
        std::string name;
        // Its SHA-256 as written (lower-case hexadecimal); none: a record older than digests.
        std::optional<std::string> sha256 = std::nullopt;
        // Its identity (NoteIdentity); none: found by its name and digest only.
        std::optional<std::string> identity = std::nullopt;
        // Where it was last seen in the vault.
        std::optional<std::filesystem::path> lastSeen = std::nullopt;
        // Whether bytes of that SHA-256 are another record's note as written: a file holding
        // them is never this note, whatever identity it carries. Empty: none is.
        std::function<bool(const std::string& sha256)> anothersNote = {};
    };

    explicit NoteLocator(Places places);

    Found locate(const Query& query) const;

private:
    struct Seen;
    std::optional<Seen> look(const std::filesystem::path& file) const;
    bool inPlaces(const std::filesystem::path& file) const;

    Places places_;
};

} // namespace sorvel
