#pragma once

#include "SorvelApp/Support/RecordFolderReader.hpp"
#include "SorvelCore/Contracts/Clock.hpp"
#include "SorvelCore/Support/Log.hpp"
#include "SorvelCore/VaultWriter/NoteReplacement.hpp"
#include "SorvelCore/VaultWriter/VaultWriter.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvel {

class VaultNoteIndex;

// Notes that were rendered while the vault could not be written wait here, one JSON file each
// ("<sequence>-<UUID>.json" holding "sequence", "contents" and "filename", and for the whole
// memo's note that takes an earlier note's place "replacesNote", "replacesNoteSha256" and
// "replacesNoteIdentity" when known),
// until a flush writes them into the vault oldest first through the create-only vault writer.
//
// Every operation lists the folder afresh; counting and lookups remember what unchanged files
// hold (see RecordFolderReader), so a menu-bar refresh does not decode every note again. Takes no
// lock and may be used from any thread; every operation blocks on the file system. Each enqueue
// creates a new file atomically and a flush removes only files it listed itself, so concurrent
// calls never lose a note.
//
// A file that cannot be read or decoded, or whose "filename" is not one plain path component in
// the shape of a planned note name, is skipped and left in place; the other files still count
// and flush.
class NoteQueue {
public:
    // The note of a memo's earlier part that a queued note of the whole memo takes the place
    // of, as it was written: where it was last seen, relative to the vault (NoteSwap::root),
    // its SHA-256 (lower-case hex) and its identity when known (NoteIdentity).
    struct EarlierNote {
        std::string place;
        std::string sha256;
        std::optional<std::string> identity = std::nullopt;
        friend bool operator==(const EarlierNote&, const EarlierNote&) = default;
    };

    // Landed note names and the earlier notes whose places they took.
    using TookPlaces = std::map<std::string, EarlierNote>;

    struct QueuedItem {
        std::uint64_t sequence = 0; // microseconds since 1970 at enqueue time
        std::string contents;       // the complete note, exactly as it goes into the vault
        std::string filename;       // the planned file name in the vault folder
        std::optional<EarlierNote> replaces{};
        friend bool operator==(const QueuedItem&, const QueuedItem&) = default;
    };

    // What counting and lookups need of a file; the notes themselves are read only to flush.
    struct QueuedName {
        std::uint64_t sequence = 0;
        std::string filename;
    };

    // $XDG_DATA_HOME/Sorvel/queue, created with its parents. Throws std::system_error (or
    // std::runtime_error when neither XDG_DATA_HOME nor HOME names a folder).
    static std::filesystem::path defaultQueueDirectory();

    // The vault, where an earlier note is looked for; none (or empty): the folder flushed to.
    using VaultFolder = std::function<std::optional<std::filesystem::path>()>;

    // Stores the folder, the writer and the wall clock; creates and reads nothing. The note
    // index finds an earlier note its user moved; none: a flush that replaces one makes its own.
    explicit NoteQueue(std::filesystem::path queueDirectory, VaultWriter writer = VaultWriter(),
                       std::shared_ptr<const Clock> clock = nullptr,
                       NoteReplacement::Rename rename = NoteReplacement::systemRename,
                       LogSink log = nullptr, VaultFolder vault = {},
                       std::shared_ptr<const VaultNoteIndex> noteIndex = nullptr);

    const std::filesystem::path& queueDirectory() const { return queueDirectory_; }

    // Adds one note as a new file (the folder is created when missing). No de-duplication.
    // Throws std::invalid_argument for a file name of the wrong shape, for contents or a name
    // that are not UTF-8 and for an earlier note that is not one plain name with a SHA-256
    // (nothing is written then), std::system_error when the folder or the file cannot be made.
    void enqueue(const std::string& contents, const std::string& filename,
                 const std::optional<EarlierNote>& replaces = std::nullopt) const;

    // Whether a queued note has this file name, compared in canonically composed form (no case
    // folding). False when the folder cannot be listed.
    bool contains(const std::string& filename) const;

    // Whether the oldest queued note of this file name (compared as in contains) is a whole
    // memo's note that takes an earlier note's place. False when there is none or the folder
    // cannot be listed.
    bool replacesAnEarlierNote(const std::string& filename) const;

    // The SHA-256 of the text of the oldest queued note of this file name (compared as in
    // contains), as the vault gets it once flushed; none when there is none.
    std::optional<WatchFileDigest> digestOf(const std::string& filename) const;

    // Takes the queued notes of this file name (compared as in contains) whose text has the
    // SHA-256 `sha256` (lower-case hexadecimal) out of the queue: a note is taken back only as
    // it was queued. Whether one went; false when the folder cannot be listed or a flush took
    // the note first.
    bool removeAsQueued(const std::string& filename, const std::string& sha256) const;

    // The number of loadable queue files; 0 when the folder cannot be listed.
    int pendingCount() const;

    // Writes the waiting notes into the folder, oldest first, and returns how many this call
    // wrote. A written note's file is removed. A name already taken in the vault drops the
    // queue file only when the vault file holds exactly the queued bytes; otherwise the file
    // stays and the flush goes on. An unwritable vault stops the flush (the rest stays queued).
    // A listing failure or any other writer error is thrown; notes written before it stay
    // written.
    //
    // A note that replaces an earlier one takes its place when that note is still as written,
    // where it was last seen or wherever the user renamed or moved it in the vault: it is written
    // under a hidden name of its own first and then swapped in (NoteSwap), so a stop at
    // any step leaves one of the two in place and the next flush completes it. An earlier note
    // the user edited is kept and the whole note is written beside it (under a fresh name when
    // the earlier one holds its name); an earlier note that is nowhere in the folder is gone.
    int flush(const std::filesystem::path& vaultFolder) const;

    struct FlushResult {
        int written = 0;
        // Every note whose queue file went because the note is now in the vault folder:
        // those written and those found there byte for byte, oldest first.
        std::vector<std::string> landed;
        // Earlier notes a queued whole note was to replace but that their user had edited:
        // kept, with the whole note written beside them.
        std::vector<std::string> keptEdited;
        // Of the landed notes, those that took the place of an earlier note (by their landed
        // name), and that note as it was written.
        TookPlaces tookPlaces;
    };
    // As flush, and names the notes that landed.
    FlushResult flushNotes(const std::filesystem::path& vaultFolder) const;

    // The file names of queued notes that a different file of the same name in the vault
    // keeps out, oldest first; a flush leaves them queued until that file is moved away.
    // Empty when the folder cannot be listed.
    std::vector<std::string> blockedFilenames(const std::filesystem::path& vaultFolder) const;

private:
    std::vector<std::pair<std::filesystem::path, QueuedItem>> loadItemsWithURLs() const;
    enum class Delivery { landed, written, kept, stop };
    Delivery deliverReplacing(const std::filesystem::path& file, const QueuedItem& item,
                              const std::filesystem::path& vaultFolder, FlushResult& result) const;

    RecordFolderReader<QueuedName> names_;

    std::filesystem::path queueDirectory_;
    VaultWriter writer_;
    std::shared_ptr<const Clock> clock_;
    NoteReplacement::Rename rename_;
    // Says where a whole memo's note went when an edited earlier note kept its place.
    LogSink log_;
    VaultFolder vault_;
    std::shared_ptr<const VaultNoteIndex> noteIndex_;
};

} // namespace sorvel
