#include "SorvelCore/VaultWriter/NoteReplacement.hpp"

#include "SorvelCore/Support/FileOperations.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <utility>

namespace sorvel {

namespace {

bool passes(const NoteReplacement::Unchanged& unchanged, const std::filesystem::path& note) {
    try {
        return unchanged && unchanged(note);
    } catch (...) {
        return false;
    }
}

} // namespace

NoteReplacement::NoteReplacement(Rename rename) : rename_(std::move(rename)) {}

int NoteReplacement::systemRename(const std::filesystem::path& from,
                                  const std::filesystem::path& to, unsigned int flags) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
}

NoteReplacement::Result NoteReplacement::replace(const std::filesystem::path& earlier,
                                                 const std::filesystem::path& replacement,
                                                 const Unchanged& unchanged) const {
    const int error = rename_(replacement, earlier, RENAME_EXCHANGE);
    if (error == 0) {
        if (!passes(unchanged, replacement)) {
            // Edited in the meantime: both go back to their own names.
            rename_(replacement, earlier, RENAME_EXCHANGE);
            return Result::earlierEdited;
        }
        ::unlink(replacement.c_str());
        syncFolderBestEffort(earlier.parent_path());
        return Result::exchanged;
    }
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        return Result::failed;
    // No exchange here: the check comes first, and an edit saved between the check and the
    // rename is the one thing this drive cannot protect.
    std::error_code missing;
    if (!std::filesystem::exists(replacement, missing) ||
        !std::filesystem::exists(earlier, missing))
        return Result::failed;
    if (!passes(unchanged, earlier))
        return Result::earlierEdited;
    if (rename_(replacement, earlier, 0) != 0)
        return Result::failed;
    syncFolderBestEffort(earlier.parent_path());
    return Result::renamedOver;
}

} // namespace sorvel
