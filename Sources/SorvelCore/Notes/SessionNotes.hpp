#pragma once

#include "SorvelCore/Support/Log.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

// The user's typed meeting notes in a session folder, kept crash-safe: "notes.md" always holds
// one complete snapshot, a newer complete one may wait in "notes.md.ready", and
// "notes.md.writing" may hold a partial one that is never read.
//
// Stateless; any thread. Two writes to one folder must not overlap, and reads of a folder are
// made only while no write to it runs (the notes writer guarantees both for its folder).
namespace SessionNotes {

inline constexpr const char* fileName = "notes.md";
inline constexpr const char* writingFileName = "notes.md.writing";
inline constexpr const char* readyFileName = "notes.md.ready";

std::filesystem::path notesURL(const std::filesystem::path& sessionDir);
std::filesystem::path writingURL(const std::filesystem::path& sessionDir);
std::filesystem::path readyURL(const std::filesystem::path& sessionDir);

// Writes "notes.md.writing", flushes it to disk, renames it to "notes.md.ready" and then over
// "notes.md". Never creates the session folder. Throws SorvelError::captureFailed.
void writeSnapshot(const std::string& text, const std::filesystem::path& sessionDir);

// Promotes a waiting ready snapshot that is not older than "notes.md", then returns the notes,
// or nothing when there is no file or only white space in it. Throws SorvelError::captureFailed
// for a file that cannot be read or is not UTF-8. A promotion that fails is reported to `log`
// as "[SessionNotes] ..." and the older "notes.md" is read.
std::optional<std::string> loadOrThrow(const std::filesystem::path& sessionDir,
                                       const LogSink& log = standardErrorLogSink());

// loadOrThrow, with every failure read as no notes.
std::optional<std::string> load(const std::filesystem::path& sessionDir,
                                const LogSink& log = standardErrorLogSink());

// Those of notes.md, notes.md.writing and notes.md.ready that exist, in that order.
std::vector<std::filesystem::path> existingArtifacts(const std::filesystem::path& sessionDir);

} // namespace SessionNotes
} // namespace sorvel
