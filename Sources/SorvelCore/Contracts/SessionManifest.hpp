#pragma once

#include "SorvelCore/Contracts/SessionStatus.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// The durable record of one recording session, stored as the session folder's manifest.json.
// Text form: one JSON object, keys sorted and one per line, absent optionals left out,
// startedAt as 2026-03-05T14:07:09Z (whole seconds, UTC).
struct SessionManifest {
    std::string sessionID;
    double startedAt = 0; // seconds since 1970 UTC
    SessionStatus status = SessionStatus::recording;
    std::optional<std::string> micTrackPath;    // relative to the session folder
    std::optional<std::string> systemTrackPath; // relative to the session folder
    double sampleRate = 0;                      // Hz
    long long channelCount = 0;
    std::optional<double> micFirstBufferTime;    // seconds since 1970 UTC
    std::optional<double> systemFirstBufferTime; // seconds since 1970 UTC
    std::optional<std::string> plannedNoteFilename;
    std::optional<std::string> meetingTitle;
    // What finds the note once written, however its user renames, files or writes into it:
    // the SHA-256 of its bytes as written and its identity (64 hexadecimal digits each).
    // Records of older versions have neither.
    std::optional<std::string> noteSha256;
    std::optional<std::string> noteIdentity;

    friend bool operator==(const SessionManifest&, const SessionManifest&) = default;

    // The file's bytes. Throws std::exception (e.g. for text that is not UTF-8) when the
    // manifest cannot be encoded. startedAt loses its fraction of a second.
    std::string encoded() const;

    // Reads the file's bytes. Required keys (sessionID, startedAt, status, sampleRate,
    // channelCount) must be present with the right type; optional keys may be missing or
    // null; other keys are ignored. Throws std::runtime_error describing the first problem.
    static SessionManifest decode(std::string_view bytes);
};

} // namespace sorvel
