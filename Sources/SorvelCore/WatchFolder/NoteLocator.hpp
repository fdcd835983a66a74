#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sorvel {

// Where a note the system wrote is now, whatever its user did to it: under its name in the
// notes folder, where it was last seen, else anywhere in the vault by its identity (NoteIdentity:
// renamed, filed in another folder, written into, or the output folder changed since) or by its
// SHA-256 as written, else waiting in the offline queue under its name. Nothing is said of a
// vault that is not there but what the queue holds, and a search that could not finish says it
// does not know yet, never that the note is gone. The walk looks at Markdown files only, reads
// the head of each first and whole only what can still be the note. Never throws; any thread.
class NoteLocator {
public:
    enum class Where {
        unknown,     // the vault is not there, and the queue does not hold it
        asWritten,   // under its name in the notes folder, as written
        moved,       // elsewhere in the vault, as written
        edited,      // changed since it was written, under its name or wherever it is now
        queued,      // waiting in the offline queue
        gone,        // in neither, while the vault is there and was searched whole
        notKnownYet, // not found, but the search could not finish (too many entries, a read
                     // error): it may still be there
    };

    struct Found {
        Where where = Where::unknown;
        // The note in the vault, for asWritten, moved and edited.
        std::optional<std::filesystem::path> path{};
        bool operator==(const Found&) const = default;
    };

    static constexpr std::size_t defaultMostEntries = 100000;

    struct Places {
        // Where notes are written now; none without a vault.
        std::optional<std::filesystem::path> notesFolder{};
        // The whole vault, searched for a note by its identity or digest; none: the notes
        // folder alone.
        std::optional<std::filesystem::path> vault{};
        // Whether the vault is there to tell; a bare folder where its drive is not mounted is not.
        bool vaultThere = true;
        // Whether the offline queue holds a note of that name; empty: it holds none.
        std::function<bool(const std::string& name)> inQueue{};
        // How many entries (of every kind, attachments too) a walk looks at before it gives up.
        std::size_t mostEntries = defaultMostEntries;
    };

    struct Query {
        // The note's file name as written in the notes folder.
        std::string name;
        // Its SHA-256 as written (lower-case hexadecimal); none: a record older than digests.
        std::optional<std::string> sha256 = std::nullopt;
        // Its identity (NoteIdentity); none: found by its name and digest only.
        std::optional<std::string> identity = std::nullopt;
        // Where it was last seen in the vault, looked at before the vault is walked.
        std::optional<std::filesystem::path> lastSeen = std::nullopt;
    };

    explicit NoteLocator(Places places);

    Found locate(const Query& query) const;

private:
    struct Search;
    Found search(const Query& query, bool atName) const;

    Places places_;
};

} // namespace sorvel
