#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sorvel {

// A note its user renamed or moved within a folder, still exactly as written: found by its
// SHA-256 (lower-case hexadecimal) among the Markdown files there and below. Hidden folders are
// skipped and no more than `mostEntries` entries are looked at; every candidate is read, so it
// is asked only when the note is not under its own name. Never throws.
struct NoteByDigest {
    static constexpr std::size_t mostEntries = 20000;
    static std::optional<std::filesystem::path> find(const std::filesystem::path& folder,
                                                     const std::string& sha256);
};

} // namespace sorvel
