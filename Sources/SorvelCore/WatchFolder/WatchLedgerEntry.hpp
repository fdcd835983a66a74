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
//    "sourceName":"Team sync.m4a","audioSize":123,"audioSha256":"…"}
// Absent optional values are omitted. Records written before "sourceName", "audioSize" and
// "audioSha256" existed lack them.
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
    // The size and SHA-256 (64 lower-case hex digits) of the bytes the import read, so that
    // another copy can tell whether the record is about the file it sees now.
    std::optional<std::uint64_t> audioSize{};
    std::optional<std::string> audioSha256{};

    bool operator==(const WatchLedgerEntry&) const = default;

    // The record's JSON text. Never throws on ill-formed UTF-8 in names or reasons: such
    // bytes are written as U+FFFD. The solidus is escaped as "\/".
    std::string encoded() const;

    // Strict reading: anything but a JSON object with a string "pathKey", one of the five
    // state names, an "updatedAt" in whole-second ISO 8601 form and, when present, a
    // "planned" that is one plain path component, a string "reason" and an identity with an
    // integer "size" and a whole-second "mtime" gives no record. A "sourceName" that is not a
    // string gives no record either, nor does an "audioSize" that is not a non-negative integer
    // or an "audioSha256" that is not 64 lower-case hex digits. null counts as absent.
    static std::optional<WatchLedgerEntry> decoded(std::string_view json);
};

} // namespace sorvel
