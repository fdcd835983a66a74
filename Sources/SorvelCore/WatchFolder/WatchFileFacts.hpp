#pragma once

#include "SorvelCore/WatchFolder/NoteLocator.hpp"
#include "SorvelCore/WatchFolder/RestOfMemo.hpp"
#include "SorvelCore/WatchFolder/WatchFileDecision.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchFileSource.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"
#include "SorvelCore/WatchFolder/WatchLedgerEntry.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvel {

// Finds out what WatchFileDecision decides a watch-folder file's fate from: its record, its
// bytes now against what an import read, where its note is (NoteLocator), where an earlier note
// a whole note is taking the place of lies, another record of these very bytes, and whether the
// first part of a memo a rest continues (RestOfMemo) is still in a Trash. Only reads: no record,
// note or file is written. Blocks on the file system.
class WatchFileFacts {
public:
    using Folder = std::function<std::optional<std::filesystem::path>()>;

    struct Places {
        // Where notes are written now; none without a vault.
        Folder notesDestination;
        // The vault, searched whole for a note its user moved; empty: the notes folder alone.
        Folder vaultFolder = {};
        // Whether the folder at the vault's path is the vault; empty: taken for it.
        std::function<bool()> vaultIsThere = {};
        // Whether the offline queue holds a note of that name; empty: it holds none.
        std::function<bool(const std::string& name)> inQueue = {};
        // Whether the offline queue can take a note back at all.
        bool queueTakesBack = false;
        // The SHA-256 of the queued note of that name; empty: a queue that takes notes back is
        // taken to hold each as it was queued.
        std::function<std::optional<WatchFileDigest>(const std::string& name)> queuedDigest = {};
        // Where imported audio of a folder went (the Trash folders); empty: nowhere to look.
        RestOfMemo::Trashes trashFolder = {};
        // The index of the vault's notes, which the caller brings up to date before it
        // gathers; none: each gathering makes its own, which reads every note of the vault.
        std::shared_ptr<const VaultNoteIndex> noteIndex = nullptr;
    };

    // What was found out about a file for the decision, and what its actions need besides.
    struct Gathered {
        WatchFileDecision::Facts facts;
        std::optional<WatchLedgerEntry> record;
        std::optional<std::filesystem::path> destination;
        // The usable note name the record holds.
        std::optional<std::string> noteName;
        // Where that note is now.
        NoteLocator::Found note;
        // Another record whose note was written for these very bytes, and where that note is.
        std::optional<WatchLedgerEntry> sameAudio;
        NoteLocator::Found sameAudioNote;
        // The earlier note a replacement stopped half way was taking the place of, and where
        // that place is now.
        std::optional<WatchFolderLedger::Replacement> replacement;
        std::optional<std::filesystem::path> replacementPlace;
        // The bytes of the memo a rest continues, where they still are.
        std::optional<std::filesystem::path> firstPart;
    };

    explicit WatchFileFacts(Places places);

    Gathered gather(const WatchFileSource& source, const WatchFolderLedger& ledger) const;
    // Finds notes in the notes folder `destination`, the vault and the queue.
    NoteLocator locator(const std::optional<std::filesystem::path>& destination) const;
    // The index notes are found through; none: each gathering makes its own.
    const std::shared_ptr<const VaultNoteIndex>& noteIndex() const { return places_.noteIndex; }
    // Where notes are searched for and their places told from (NoteSwap::root).
    std::filesystem::path swapRoot(const std::filesystem::path& destination) const;

    // `trashes`, and the Trash another copy sharing the file's folder recorded the bytes of the
    // memo of the file's name went to: where that memo's first part is looked for, so every
    // copy finds it. Empty stays empty.
    static RestOfMemo::Trashes withTrashRecordedWith(RestOfMemo::Trashes trashes,
                                                     const std::filesystem::path& file,
                                                     const WatchFolderLedger& ledger);
    // A planned name is reused only when it still names a note the pipeline can rewrite as
    // itself.
    static std::optional<std::string> usablePlannedName(const std::optional<std::string>& planned);
    // Whether the file now holds more than `size` bytes, beginning with the `size` whose
    // SHA-256 is `sha256`: it only grew since those were read.
    static bool onlyGrewFrom(const std::filesystem::path& file, std::uint64_t size,
                             const std::string& sha256);

private:
    // One group of facts each, in this order: each may read what the ones before found.
    // The file at its path, and the first part of a memo it continues (whose record stands for
    // the file's own when another copy imported it).
    void gatherFile(const WatchFileSource& source, const WatchFolderLedger& ledger,
                    Gathered& gathered) const;
    // The record against the file: state, identity, bytes, the note it names.
    void gatherRecord(const WatchFileSource& source, const WatchFolderLedger& ledger,
                      Gathered& gathered) const;
    // Where the record's note is.
    void gatherNote(const NoteLocator& notes, Gathered& gathered) const;
    // The earlier note a stopped replacement was taking the place of, and the whole note.
    void gatherReplacement(const NoteLocator& notes, Gathered& gathered) const;
    // Another record of these very bytes and where its note is.
    void gatherSameAudio(const WatchFileSource& source, const WatchFolderLedger& ledger,
                         const NoteLocator& notes, Gathered& gathered) const;
    // Of records that know the same bytes, the one whose note is found, else one whose note
    // cannot be told yet, else one whose note is gone, with where its note is; a record of
    // another copy (`fromFolder`) only when its note is found as written or with its identity.
    std::optional<std::pair<WatchLedgerEntry, NoteLocator::Found>>
    mostTelling(const NoteLocator& notes, const Gathered& gathered,
                const std::vector<WatchLedgerEntry>& records, bool fromFolder) const;
    // Where a record last knew its note to lie, when not under its name.
    std::optional<std::filesystem::path> lastSeen(const Gathered& gathered,
                                                  const WatchLedgerEntry& known) const;
    RestOfMemo::Trashes trashesSharedWith(const std::filesystem::path& file,
                                          const WatchFolderLedger& ledger) const;
    // Whether the queue gives the queued note of that name back: it can take notes back, and
    // does not hold that one changed since it was queued.
    bool queueGivesBack(const std::string& name, const std::optional<std::string>& sha256) const;

    Places places_;
};

} // namespace sorvel
