#pragma once

#include "SorvelApp/Support/NoteHistoryKind.hpp"

#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>

namespace sorvel {

// One produced note as the note history hands it out.
struct NoteHistoryEntry {
    std::uint64_t id = 0; // the record's sequence: microseconds since 1970 when it was recorded
    QUrl noteURL;
    NoteHistoryKind kind = NoteHistoryKind::meeting;
    double recordedAt = 0; // seconds since 1970-01-01 00:00:00 UTC, as the caller gave it
    // What finds the note wherever its user keeps it: its identity (NoteIdentity) and its
    // SHA-256 as written (lower-case hexadecimal), and where it was last seen; none when not
    // known (a record of an older version, or a note not yet seen in the vault).
    std::optional<std::string> identity = std::nullopt;
    std::optional<std::string> sha256 = std::nullopt;
    std::optional<QUrl> lastSeenURL = std::nullopt;

    friend bool operator==(const NoteHistoryEntry&, const NoteHistoryEntry&) = default;
};

} // namespace sorvel
