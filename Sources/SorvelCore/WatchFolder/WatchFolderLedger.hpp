#pragma once

#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchLedgerEntry.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

// The per-file checkpoint ledger of the watch folder: one JSON record per source file, named
// "<pathKey>.json" after the SHA-256 of the raw bytes of the file's lexically normalized path,
// so that a rescan, a relaunch or a crash never imports one recording twice.
//
// A passive store with no cache and no lock: every call reads or writes the record file. Only
// one writer touches a record at a time (files are processed one after another); each write
// replaces the file atomically, so a reader always sees a whole record. Blocking file I/O on
// the calling thread.
//
// Reading never fails: a missing folder, a missing or unreadable record and a record that does
// not read strictly (see WatchLedgerEntry::decoded) all mean "no record". Writes create the
// folder first and throw std::system_error (or std::filesystem::filesystem_error) on failure,
// leaving the previous record untouched.
//
// Records kept with the folder. Each copy of the application (each user, each HOME) has a ledger
// of its own, but copies may share one watch folder. So that a file one copy imported is never
// imported again by another, every write after discovery also copies the record, as best it
// can, into the file's own folder: "<folder>/.sorvel-imports/<key>.json", in the same form,
// where the key is the SHA-256 of the file name's bytes, so every copy finds it whatever path
// it reaches the folder by. The hidden folder gets the watch folder's own permissions, so that
// whoever may import from the folder may record there too. A copy that cannot write there (a
// read-only folder) imports as before. adoptFolderRecord takes such a record over.
//
// Anyone who may write the folder may write there, so what is read there is not believed
// blindly: a record file larger than any real one is not read, a records folder or record that
// is a link, a FIFO or a device is neither read nor written through, and a record is taken over
// only when it names the file, holds the size and SHA-256 of the very bytes there now and, for
// a note already written, the note is this file's.
class WatchFolderLedger {
public:
    static constexpr std::string_view folderRecordsName = ".sorvel-imports";
    // Records of bytes whose file's name another recording took, "<audioSha256>.json", in the
    // same form, so that those bytes are still known by their content.
    static constexpr std::string_view recordingsName = "recordings";
    // Far above any real record (a few hundred bytes); a larger file is not a record.
    static constexpr std::size_t largestRecordBytes = 64 * 1024;
    // A finished record of a file that left the folder is kept this long (the bytes of a file
    // put back from the Trash within it are still known), then pruned.
    static constexpr double finishedRecordLifetimeSeconds = 7 * 24 * 3600;

    // The bytes an import read: how many, and their SHA-256 as 64 lower-case hex digits.
    struct ReadAudio {
        std::uint64_t size = 0;
        std::string sha256;
    };

    // The earlier note a whole file's note is taking the place of: where it was last seen,
    // relative to the vault (NoteSwap::root), its SHA-256 as written and its identity when
    // known (NoteIdentity).
    struct Replacement {
        std::string place;
        std::string sha256;
        std::optional<std::string> identity = std::nullopt;
    };

    // What adoptFolderRecord did with the folder's record.
    struct Adoption {
        enum class Result {
            none,    // nothing to take over: no record, another file's, or not further along
            adopted, // taken over as this ledger's own
            refused, // further along but not shown to be about this file: the file is imported
        };
        Result result = Result::none;
        // The folder's record, when adopted or refused.
        std::optional<WatchLedgerEntry> record;
        // Why it was refused, in words.
        std::string reason;
    };
    // Whether the note of that name in the vault is the one written for the file (the record's
    // noteSha256 is what it was as written): true when shown to be, false when shown to be
    // another's, none when it cannot tell (no such note, edited, a template naming no source).
    using NoteOwnership = std::function<std::optional<bool>(
        const std::string& noteFilename, const std::optional<std::string>& noteSha256)>;

    // Touches no file.
    explicit WatchFolderLedger(std::filesystem::path baseDirectory);

    // $XDG_DATA_HOME/Sorvel/watchfolder-state, created when missing. Throws when there is no
    // data folder or the folders cannot be created.
    static std::filesystem::path defaultLedgerDirectory();

    const std::filesystem::path& baseDirectory() const { return baseDirectory_; }

    // The record for the file, when there is one that reads.
    std::optional<WatchLedgerEntry> entry(const std::filesystem::path& file) const;
    std::optional<std::string> plannedNoteFilename(const std::filesystem::path& file) const;

    // True when the record is "done" or "failed" and its identity still describes the file on
    // disk. A finished record without identity only covers a file that is gone: a file present
    // now is not taken as processed on the word of a record that cannot tell it apart. Nor is one
    // at the path of a record whose file left the folder: it arrived since, even as the very file
    // put back.
    bool isProcessed(const std::filesystem::path& file) const;

    // True without a record; otherwise whether the recorded identity is compatible with the
    // file on disk now.
    bool matchesRecordedIdentity(const std::filesystem::path& file) const;

    // "discovered" with a fresh identity (none when the file cannot be read); clears the
    // planned name and the reason. A record it replaces that knows the note of its bytes is kept
    // under recordingsName first.
    void recordDiscovered(const std::filesystem::path& file) const;
    // The next three keep the recorded identity and never capture one. `audio` is what the
    // import read; without it the recorded one is kept.
    // With a replacement, the record also names the earlier note being replaced. With `note`,
    // the note about to be written under the name (its SHA-256 and identity), so that it is
    // found wherever its user takes it even when a stop comes before it is recorded as written.
    struct PlannedNote {
        WatchFileDigest digest;
        std::optional<std::string> identity = std::nullopt;
    };
    void recordPlanned(const std::filesystem::path& file, const std::string& filename,
                       const std::optional<ReadAudio>& audio = std::nullopt,
                       const std::optional<Replacement>& replacement = std::nullopt,
                       const std::optional<PlannedNote>& note = std::nullopt) const;
    void recordNoteWritten(const std::filesystem::path& file, const std::string& filename,
                           const std::optional<ReadAudio>& audio = std::nullopt) const;
    // What an import that wrote a note keeps of it.
    struct NoteWritten {
        std::string filename;
        // What the import read.
        WatchFileDigest audioRead;
        // The note as written; none when it is not in the vault.
        std::optional<WatchFileDigest> note = std::nullopt;
        // The note's identity (NoteIdentity), which finds it however its user changes it.
        std::optional<std::string> noteIdentity = std::nullopt;
        // The earlier note it is taking the place of.
        std::optional<Replacement> replacement = std::nullopt;
        // Where it lies, relative to the vault, when not under `filename` in the notes folder.
        std::optional<std::string> notePlace = std::nullopt;
        // What was heard, when that was the file's bytes joined to its first part's.
        std::optional<WatchFileDigest> whole = std::nullopt;
    };
    // "noteWritten" as above, also keeping what the import read and what finds the note it
    // wrote, so that an import of the same file grown since can replace that note and the same
    // bytes added again leave with it.
    void recordNoteWritten(const std::filesystem::path& file, const NoteWritten& written) const;
    // "noteWritten" once a replacement is over: the note of the recorded audio is now `filename`,
    // with that digest when given (else the recorded one), lying at `notePlace` when given; the
    // earlier note is no longer named.
    void recordReplacementOver(const std::filesystem::path& file, const std::string& filename,
                               const std::optional<WatchFileDigest>& note,
                               const std::optional<std::string>& notePlace = std::nullopt,
                               const std::optional<std::string>& noteIdentity = std::nullopt) const;
    // The rest of the finished memo recorded for the file is to be joined to it: the record
    // learns the bytes of the whole recording as heard (wholeSize, wholeSha256), so that the
    // very file its writer wrote is known before the join is heard. Nothing else of the record
    // changes; without a record nothing is written.
    void recordJoiningWhole(const std::filesystem::path& file, const WatchFileDigest& whole) const;
    // Keeps the rest the file has earned with its record (a "discovered" one with a fresh
    // identity when there is none), leaving anything else of the record as it is.
    void recordRest(const std::filesystem::path& file, double seconds) const;
    // Keeps the planned name. With nothing at the file's path, the record says its file left;
    // `trashedIn`: the Trash "files" folder its bytes went to.
    void markDone(const std::filesystem::path& file,
                  const std::optional<ReadAudio>& audio = std::nullopt,
                  const std::optional<std::filesystem::path>& trashedIn = std::nullopt) const;
    // The Trash "files" folder another copy sharing the file's folder recorded the bytes of the
    // memo of the file's name went to, when it names one.
    std::optional<std::filesystem::path> trashRecordedWith(const std::filesystem::path& file) const;
    // Drops the planned name; keeps `audio`, what failed, when given.
    void markFailed(const std::filesystem::path& file, const std::string& reason,
                    const std::optional<ReadAudio>& audio = std::nullopt) const;

    // The record of the file kept with its folder, when one reads.
    std::optional<WatchLedgerEntry> folderRecord(const std::filesystem::path& file) const;
    // Considers the folder's record of the file when it describes the file on disk now (it must
    // hold an identity, compatible with the file's, or, for a note written, name the same file
    // grown since) and is further along than this ledger's record, or this ledger has none that
    // describes the file. It is taken over as this ledger's own only when it names the file
    // (sourceName), its audioSize and audioSha256 are those of the file's bytes now (of their
    // beginning, for a file that grew), and the note it names is not shown to be another's: not
    // by `ownership`, nor by this ledger's own record tying that note to other audio. A note that
    // cannot be told either way (moved by its user, say) does not refuse it: the record's digest
    // already ties it to these bytes. Otherwise it is refused and this ledger is left alone.
    // Reads the whole file only when there is a record to weigh. Throws as the other writes do.
    Adoption adoptFolderRecord(const std::filesystem::path& file,
                               const NoteOwnership& ownership) const;

    // The records of this ledger, of another file than `except` (none: of any file), whose note
    // was written for exactly these bytes (what its import read, or the whole memo it heard): a
    // memo on its way out under another name ("noteWritten"), or one that finished ("done"),
    // then bytes whose file's name another recording took since. Listed as the folder lists
    // them, which says nothing: whether each note is still there is the caller's question.
    // Reads every record. Never throws.
    std::vector<WatchLedgerEntry> notedRecordsOfAudio(std::uint64_t size, const std::string& sha256,
                                                      const std::filesystem::path& except) const;

    // The same question asked of the records other copies keep with `folder`: what a copy that
    // quit knew of these bytes. Anyone who may write the folder may write those, so the caller
    // believes one only as far as the note it names is shown to be the one written. Never
    // throws.
    std::vector<WatchLedgerEntry> folderRecordsOfAudio(const std::filesystem::path& folder,
                                                       std::uint64_t size,
                                                       const std::string& sha256) const;

    // "noteWritten" for a file whose bytes leave with a note another record speaks for: the
    // record carries what finds that note (its name, its SHA-256 as written, its identity), and
    // where it was
    // seen now, relative to the vault, when not under its name in the notes folder.
    void recordLeavingWith(const std::filesystem::path& file, const WatchLedgerEntry& noteRecord,
                           const std::optional<std::string>& seenAt, const ReadAudio& audio) const;

    // Deletes the finished ("done", "failed") records of files of `folder` that are gone from it
    // and were last written more than finishedRecordLifetimeSeconds before `now`: this ledger's
    // own and those kept with the folder. Returns how many went. Never throws.
    std::size_t pruneRecordsOfGoneFiles(const std::filesystem::path& folder, double now) const;

    // The files directly in `folder` whose records are in the state. Only records that name
    // their file (sourceName) and whose key that name gives again can be traced back.
    std::vector<std::filesystem::path> recordedFiles(const std::filesystem::path& folder,
                                                     WatchLedgerState state) const;

    // 64 lower-case hexadecimal digits of the SHA-256 of the path's bytes after lexical
    // normalization ("." and ".." resolved, no trailing "/"); relative paths are made absolute
    // against the working folder first.
    static std::string pathKey(const std::filesystem::path& file);
    // "<folder>/.sorvel-imports/<key>.json" for a file in <folder>.
    static std::filesystem::path folderRecordFile(const std::filesystem::path& file);

private:
    std::filesystem::path recordFile(const std::filesystem::path& file) const;
    // The record kept under recordingsName of bytes whose file's name another recording took.
    std::optional<WatchLedgerEntry> keptRecording(std::uint64_t size,
                                                  const std::string& sha256) const;
    void
    persistPreservingIdentity(WatchLedgerState state, std::optional<std::string> planned,
                              std::optional<std::string> reason, const std::filesystem::path& file,
                              const std::optional<ReadAudio>& audio,
                              const std::optional<Replacement>& replacement = {}, bool left = false,
                              const std::optional<PlannedNote>& note = {},
                              const std::optional<std::filesystem::path>& trashedIn = {}) const;
    // Returns the record as written.
    WatchLedgerEntry write(WatchLedgerEntry entry, const std::filesystem::path& file) const;
    // Never throws: the folder's copy only spares other copies a second import.
    static void copyToFolder(WatchLedgerEntry entry, const std::filesystem::path& file) noexcept;

    std::filesystem::path baseDirectory_;
};

} // namespace sorvel
