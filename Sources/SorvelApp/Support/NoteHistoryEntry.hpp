#pragma once

#include "SorvelApp/Support/NoteHistoryKind.hpp"

#include <QUrl>

#include <cstdint>

namespace sorvel {

// One produced note as the note history hands it out.
struct NoteHistoryEntry {
    std::uint64_t id = 0; // the record's sequence: microseconds since 1970 when it was recorded
    QUrl noteURL;
    NoteHistoryKind kind = NoteHistoryKind::meeting;
    double recordedAt = 0; // seconds since 1970-01-01 00:00:00 UTC, as the caller gave it

    friend bool operator==(const NoteHistoryEntry&, const NoteHistoryEntry&) = default;
};

} // namespace sorvel
