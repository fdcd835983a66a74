#pragma once

#include "SorvelApp/Support/NoteHistoryEntry.hpp"
#include "SorvelApp/Support/RecordFolderReader.hpp"
#include "SorvelCore/Contracts/Clock.hpp"

#include <QLocale>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvel {

// Remembers every note the application produced, one JSON file per note
// ("<sequence>-<UUID>.json" with "sequence", "noteURL" (an absolute, percent-encoded URL),
// "kind" and "recordedAt" in seconds since 2001-01-01 UTC, and, once known, "noteIdentity",
// "noteSha256" and "lastSeenURL"), for the Home pane's recent list and weekly counts.
// One record per note: a note recorded again, where it was recorded or wherever its user took
// it, updates its record. Records without the later keys are read as before.
//
// GUI thread only; every call blocks on the file system and lists the folder afresh (files
// unchanged since the last call are not decoded again, see RecordFolderReader). Failures
// are silent: an unreadable folder reads as empty, an unreadable or foreign file is left out,
// and a record that cannot be written is simply not kept.
class NoteHistoryStore {
public:
    struct WeekCounts {
        int meetings = 0;
        int voiceNotes = 0;
        friend bool operator==(const WeekCounts&, const WeekCounts&) = default;
    };

    // $XDG_DATA_HOME/Sorvel/history, created with its parents. Throws std::system_error (or
    // std::runtime_error when neither XDG_DATA_HOME nor HOME names a folder).
    static std::filesystem::path defaultHistoryDirectory();

    // `clock` gives the record sequence and "now" for the weekly count (the system clock when
    // absent); `locale` decides the first day of the week (the user's locale by default).
    // Creates and reads nothing.
    explicit NoteHistoryStore(std::filesystem::path historyDirectory,
                              std::shared_ptr<const Clock> clock = nullptr,
                              QLocale locale = QLocale());

    const std::filesystem::path& historyDirectory() const { return historyDirectory_; }

    // What finds a note: its identity and its SHA-256.
    struct NoteMarks {
        std::optional<std::string> identity = std::nullopt;
        std::optional<std::string> sha256 = std::nullopt;
    };

    // Adds a record of the note the program produced at `noteURL`, unless a record speaks for it
    // already: one of the same path (paths compared in canonically composed form, letter case
    // kept), or one whose note is the one there (last seen there, or by its digest or
    // identity), or, when the note took the place of an earlier one (`replaced`: what that note
    // was known by as written), one whose note that was. That record then takes the identity and
    // digest of what is there now (the program may have written it anew in its place) and,
    // elsewhere, that it was seen there. `recordedAt` is seconds since 1970. An invalid or
    // relative URL is not recorded. Never throws.
    void record(const QUrl& noteURL, NoteHistoryKind kind, double recordedAt,
                const std::optional<NoteMarks>& replaced = std::nullopt) const;

    // The program wrote the note at `noteURL` anew (a summary filled in or made again): the
    // record that speaks for it (as in record) takes what it is known by now. Adds nothing.
    // Returns whether the history changed. Never throws.
    bool noteRewritten(const QUrl& noteURL) const;

    // The note is now at `noteURL`, in a folder other than the one it was recorded for (a
    // queued note written into a vault chosen since): the records of its file name whose own
    // file is gone are made one record, the first recorded, naming `noteURL`; a later record
    // of `noteURL` itself goes; the record takes the identity and digest of the note there.
    // Returns whether the history changed. Never throws.
    bool relocate(const QUrl& noteURL) const;

    // Where the note of the record `id` was seen now, and what finds it that the record lacked:
    // the record keeps them, so a later look (also after a restart) starts there. Returns
    // whether the record changed. Never throws.
    struct Seen {
        QUrl at;
        std::optional<std::string> identity = std::nullopt;
        std::optional<std::string> sha256 = std::nullopt;
    };
    bool noteSeen(std::uint64_t id, const Seen& seen) const;

    // Whether a recorded note is a generic note dated at that whole second (seconds since 1970),
    // by the identity its record keeps. Never throws.
    bool holdsNoteDated(double second) const;

    // At most `limit` entries, the latest recorded first (equal sequences keep the listing
    // order); empty for a limit of 0 or below.
    std::vector<NoteHistoryEntry> recent(int limit) const;

    // The records dated at or after the local midnight that starts the current week (on the
    // locale's first weekday), by kind. Later dates count too.
    WeekCounts countThisWeek() const;
    // The same, over the records `accepts` takes only (empty: all).
    WeekCounts countThisWeek(const std::function<bool(const NoteHistoryEntry&)>& accepts) const;

    // The start of the week containing `now` (seconds since 1970) in local time.
    double startOfWeek(double now) const;

    // The Obsidian link of the entry's file-system path; none when no link can be formed.
    static std::optional<QUrl> obsidianOpenURL(const NoteHistoryEntry& entry);

private:
    // The record that speaks for the note at the URL follows what is there; may throw.
    struct Followed {
        NoteMarks marks{};
        bool known = false;
        bool changed = false;
    };
    Followed follow(const QUrl& noteURL, const std::optional<NoteMarks>& replaced = {}) const;

    std::vector<NoteHistoryEntry> loadItems() const;

    std::filesystem::path historyDirectory_;
    std::shared_ptr<const Clock> clock_;
    QLocale locale_;
    RecordFolderReader<NoteHistoryEntry> reader_;
};

} // namespace sorvel
