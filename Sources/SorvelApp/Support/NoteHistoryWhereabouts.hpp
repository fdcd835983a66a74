#pragma once

#include "SorvelApp/Support/NoteHistoryEntry.hpp"
#include "SorvelCore/WatchFolder/NoteLocator.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sorvel {

class NoteHistoryStore;

// Where a note of the history is now, wherever its user keeps it: renamed, filed in a folder,
// written into (NoteLocator, by the identity and digest the record keeps, or for a memo recorded
// by an older version by the digest its watch-folder record gives). The places are read on the
// GUI thread; the search they make may run on any thread. Never throws.
class NoteHistoryWhereabouts {
public:
    struct Places {
        // The current vault; none without one.
        std::optional<std::filesystem::path> vault{};
        // Where the note was recorded, and where it was last seen, as they are now (a vault
        // folder that moved has its new path).
        std::filesystem::path recordedNow{};
        std::optional<std::filesystem::path> lastSeenNow{};
        // Whether the vault is there to tell.
        bool vaultThere = false;
        // Whether the offline queue holds the note.
        bool queued = false;
        // The watch folder's records, for a memo's digest; none: not asked.
        std::optional<std::filesystem::path> ledgerDirectory{};
        // The index of the vault's notes; none: a search makes its own, which reads every note.
        std::shared_ptr<VaultNoteIndex> noteIndex = nullptr;
        // Whether bytes of that SHA-256 are another record's note: never this one. Empty: none.
        std::function<bool(const std::string& sha256)> anothersNote = {};
    };

    struct Result {
        NoteLocator::Found found;
        // What finds the note that the record lacked, learned on the way.
        std::optional<std::string> identity{};
        std::optional<std::string> sha256{};
    };

    // Answers from the index as it stands (reading where the note was recorded and last seen
    // while the index has not covered the vault, two files at most); without an index it
    // looks only at those two places and answers notKnownYet for the rest.
    static Result glance(const NoteHistoryEntry& entry, const Places& places);
    // Brings the index up to date with what changed (blocking: a worker's step), then answers.
    static Result search(const NoteHistoryEntry& entry, const Places& places);

    // Where a note is now, as far as is known without walking the vault.
    struct Lookup {
        // Where it lies; none: not known.
        std::optional<std::filesystem::path> now = std::nullopt;
        // When not known, the vault is there and no index answers: a search for a worker thread; it
        // gives back the step for the GUI thread that keeps what was found in the history and
        // tells where the note is (none: not found).
        std::function<std::function<std::optional<std::filesystem::path>()>()> search = {};
    };
    // The history's note written, or last seen, at `note`: glanced at where it was last seen
    // (and what was learned kept), else a search to make. Another record's note as written never
    // answers for this one. A note the history does not know is
    // where it was written. GUI thread (the history's).
    static Lookup lookUp(const std::shared_ptr<const NoteHistoryStore>& history,
                         const std::filesystem::path& note,
                         const std::function<Places(const NoteHistoryEntry&)>& placesOf);
};

} // namespace sorvel
