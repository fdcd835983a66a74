#pragma once

#include "SorvelCore/WatchFolder/WatchFileIdentity.hpp"
#include "SorvelCore/WatchFolder/WatchLedgerState.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// One record of the watch-folder ledger: how far the import of one source file has come.
// Stored as one compact JSON object:
//   {"pathKey":"…","state":"planned","planned":"…","reason":"…","updatedAt":"2026-03-01T09:41:07Z",
//    "identity":{"size":123,"mtime":"2026-03-01T09:40:00Z","resourceIdentifier":"2049:1234"},
//    "sourceName":"Team sync.m4a","audioSize":4096,"audioSha256":"…","noteSha256":"…",
//    "left":true,"wholeSize":8192,"wholeSha256":"…","trashedIn":"\/home\/…\/Trash\/files"}
// Absent optional values are omitted. Records written before "sourceName" existed lack it, and
// those written before the import's digests were kept lack "audioSize", "audioSha256" and
// "noteSha256".
struct WatchLedgerEntry {
    std::string pathKey{};
    WatchLedgerState state = WatchLedgerState::discovered;
    std::optional<std::string> planned{};
    std::optional<std::string> reason{};
    double updatedAt = 0; // seconds since 1970; informational
    std::optional<WatchFileIdentity> identity{};
    // The source file's name (its last path component), so that a record can be traced back to
    // its file; ill-formed UTF-8 is stored as U+FFFD, and such a name no longer leads back.
    std::optional<std::string> sourceName{};
    // What the import read: its byte count and the SHA-256 of those bytes (64 lower-case hex
    // digits). A file that later only grew begins with exactly these bytes.
    std::optional<std::uint64_t> audioSize{};
    std::optional<std::string> audioSha256{};
    // The SHA-256 of the note as this import wrote it into the vault; a note that no longer
    // matches was changed by its user since.
    std::optional<std::string> noteSha256{};
    // Where that note was last known to lie, relative to the vault (NoteSwap::root), when it is
    // not under `planned` in the notes folder: the earlier note's place a queued whole note takes
    // at the flush, or where a replacement put it. Stored as "notePlace".
    std::optional<std::string> notePlace{};
    // That note's identity (NoteIdentity), which stays while its user renames, files or writes
    // into it. Stored as "noteIdentity"; records written before it lack it.
    std::optional<std::string> noteIdentity{};
    // While the whole file's note is taking the place of an earlier part's note: where that note
    // was last seen (relative to the vault; a name alone in older records) and its SHA-256 as
    // written, so that a start after a crash completes the swap rather than
    // leave two notes. Stored as "replacesNote" and "replacesNoteSha256".
    std::optional<std::string> replacesNote{};
    std::optional<std::string> replacesNoteSha256{};
    // That earlier note's identity, so that it is found also once its user renamed, filed or
    // wrote into it. Stored as "replacesNoteIdentity"; older records lack it.
    std::optional<std::string> replacesNoteIdentity{};
    // For the rest of a memo heard joined to its first part: the whole recording as heard (the
    // first part's bytes, then these), its byte count and SHA-256, so that the very file its
    // writer wrote, added again, is known too. Stored as "wholeSize" and "wholeSha256".
    std::optional<std::uint64_t> wholeSize{};
    std::optional<std::string> wholeSha256{};
    // The Trash "files" folder the file's bytes went to when it left with its note, so that
    // every copy of the application sharing the folder finds a memo's first part there, also in
    // a Trash that is not its own. An absolute path ending in a Trash's "files" folder; stored
    // as "trashedIn".
    std::optional<std::string> trashedIn{};
    // How long the file must rest unchanged before its import, once a writer that pauses has
    // made it wait longer than the first time; kept so a restart waits as long. "restSeconds".
    std::optional<double> restSeconds{};
    // The file had left the folder (to the Trash, or taken away by its user) when the record was
    // finished: a file at its path later arrived since, whatever its identity says, and is known
    // by its bytes. Stored as "left": true.
    bool left = false;

    bool operator==(const WatchLedgerEntry&) const = default;

    // The record's JSON text. Never throws on ill-formed UTF-8 in names or reasons: such
    // bytes are written as U+FFFD. The solidus is escaped as "\/".
    std::string encoded() const;

    // Strict reading: anything but a JSON object with a string "pathKey", one of the five
    // state names, an "updatedAt" in whole-second ISO 8601 form and, when present, a
    // "planned" that is one plain path component, a string "reason" and an identity with an
    // integer "size" and a whole-second "mtime" gives no record. A "sourceName" that is not a
    // string gives no record either. null counts as absent. A digest that is not 64 lower-case hex
    // digits, or an "audioSize" that is not a non-negative integer, is read as absent: without
    // it an import is only ever repeated as a new note.
    static std::optional<WatchLedgerEntry> decoded(std::string_view json);
};

} // namespace sorvel
