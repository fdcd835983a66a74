#pragma once

#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"
#include "SorvelCore/WatchFolder/WatchLedgerEntry.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace sorvel {

// Whether a file at the name of a memo that left is the rest of that memo, which its writer
// added after a pause by reopening the name, and where that memo's first part is now. A rest
// begins in the middle of its container (ContainerCompleteness); an mp3 or AAC rest cut where a
// frame begins is told by its memo, which began with a tag or an encoder's header where the rest
// has none. The memo is the one this copy imported, or the one another copy sharing the folder
// imported and recorded with it, the later first; its first part is looked for by its bytes in
// the Trash it went to, or under failed/ when it could not be heard by itself. Only reads.
// Never throws; blocks on the file system.
class RestOfMemo {
public:
    // The Trash "files" folders where a file of that folder may have gone.
    using Trashes =
        std::function<std::vector<std::filesystem::path>(const std::filesystem::path& folder)>;

    struct Found {
        bool rest = false;
        // The record of the memo whose first part was found.
        std::optional<WatchLedgerEntry> memo = {};
        std::optional<std::filesystem::path> firstPart = {};
    };

    // `own`: this ledger's record of the file.
    static Found find(const std::filesystem::path& file, const std::optional<WatchLedgerEntry>& own,
                      const WatchFolderLedger& ledger, const Trashes& trashes);
};

} // namespace sorvel
