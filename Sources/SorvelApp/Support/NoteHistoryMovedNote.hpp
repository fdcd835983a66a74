#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace sorvel {

// Where a voice memo's note lies now after its user renamed or moved it: the watch folder's
// records of the note's file name give the digest the note had when written, and the Markdown
// files of the folders are searched for one with that digest (see NoteByDigest). A note edited
// since is not found. Blocking (it may read every note there); any thread; never throws.
struct NoteHistoryMovedNote {
    static std::optional<std::filesystem::path>
    find(const std::filesystem::path& ledgerDirectory, const std::filesystem::path& note,
         const std::vector<std::filesystem::path>& folders);
};

} // namespace sorvel
