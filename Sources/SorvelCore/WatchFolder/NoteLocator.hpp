#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sorvel {

// Where the note written for a recording is now, known by its content: under its name in the
// notes folder, else anywhere in the vault by its SHA-256 as written (its user renamed it, moved
// it into another folder or out of the notes folder, or the output folder changed since), else
// waiting in the offline queue under its name. A note both changed and moved can no longer be
// told from any other: it is gone. Nothing is said of a vault that is not there but what the
// queue holds. Reads every Markdown file of the vault only when the note is not under its name.
// Never throws; any thread.
class NoteLocator {
public:
    enum class Where {
        unknown,   // the vault is not there, and the queue does not hold it
        asWritten, // under its name in the notes folder, as written
        moved,     // elsewhere in the vault, as written
        edited,    // under its name in the notes folder, changed since it was written
        queued,    // waiting in the offline queue
        gone,      // in neither, while the vault is there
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
        // The whole vault, searched for a note by its digest; none: the notes folder alone.
        std::optional<std::filesystem::path> vault{};
        // Whether the vault is there to tell; a bare folder where its drive is not mounted is not.
        bool vaultThere = true;
        // Whether the offline queue holds a note of that name; empty: it holds none.
        std::function<bool(const std::string& name)> inQueue{};
    };

    explicit NoteLocator(Places places);

    // The note of that name, written with that SHA-256 (lower-case hexadecimal; none: a record
    // older than the digests, which is found under its name only and never shown unchanged).
    // `lastSeen`, where it was last seen in the vault, is looked at before the vault is
    // searched.
    Found locate(const std::string& name, const std::optional<std::string>& sha256,
                 const std::optional<std::filesystem::path>& lastSeen = std::nullopt) const;

private:
    std::optional<std::filesystem::path> byDigest(const std::string& sha256) const;

    Places places_;
};

} // namespace sorvel
