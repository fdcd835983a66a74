#pragma once

#include <filesystem>
#include <vector>

namespace sorvel {

// Finds the notes of the notes folder that still wait for their summary: top-level ".md" files
// (case-sensitive) that carry the pending marker, a transcript block and a replaceable summary
// region. The grammar is not checked here; a listed note may still be refused by a retry.
//
// Stateless; blocks on the caller's thread, reading each candidate whole. Never fails: problems
// give fewer or no results.
class PendingNotesScanner {
public:
    // Sorted by file name (composed form, code-point order), so oldest first.
    std::vector<std::filesystem::path> scan(const std::filesystem::path& folder) const;
};

} // namespace sorvel
