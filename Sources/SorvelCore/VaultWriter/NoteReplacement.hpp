#pragma once

#include <filesystem>
#include <functional>

namespace sorvel {

// Puts a new note in the place of an earlier one, and only while that earlier one is still as
// it was. Where the file system can exchange two names in one step (renameat2 with
// RENAME_EXCHANGE) the exchange is made first and what it displaced is checked after, so an
// edit made up to that instant is never lost. Where it answers EINVAL (exFAT, NFS, SMB/CIFS,
// NTFS3, many FUSE mounts) the earlier note is checked first and the new one renamed over it.
// Never throws.
class NoteReplacement {
public:
    // renameat2 on two paths with the flags; 0, or the errno it failed with.
    using Rename = std::function<int(const std::filesystem::path& from,
                                     const std::filesystem::path& to, unsigned int flags)>;
    using Unchanged = std::function<bool(const std::filesystem::path& note)>;

    enum class Result {
        exchanged,     // in its place, by one exchange
        renamedOver,   // in its place, renamed over it: this drive cannot exchange names
        earlierEdited, // the earlier note changed since it was written: both stay
        failed,        // either note is missing, or the file system refused: both stay
    };

    explicit NoteReplacement(Rename rename = systemRename);

    // `replacement` takes the name `earlier` when `unchanged` says so of the earlier note's
    // bytes; with exchanged or renamedOver nothing is left under the replacement's own name.
    Result replace(const std::filesystem::path& earlier, const std::filesystem::path& replacement,
                   const Unchanged& unchanged) const;

    static int systemRename(const std::filesystem::path& from, const std::filesystem::path& to,
                            unsigned int flags);

private:
    Rename rename_;
};

} // namespace sorvel
