#pragma once

#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"
#include "SorvelCore/WatchFolder/WatchLedgerEntry.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace sorvel {

// Whether a file at the name of a memo that left is the rest of that memo, which its writer
// added after a pause by reopening the name, and where that memo's first part is now. The memo
// is the one this copy imported, or the one another copy sharing the folder imported and
// recorded with it, the later first; its first part is looked for by its bytes in the Trash it
// went to, or under failed/ when it could not be heard by itself.
//
// A file is that memo's rest only on evidence that it continues it: it came into being under the
// name within longestPauseSeconds after the memo left (by its birth time, else its modification
// time, against the time the memo's record was finished, or its first part was moved when that
// was earlier), and MemoContinuation finds that the first part ended cut and the file goes on
// with its stream. A first part that ended whole has no rest. Without the first part's bytes, only
// a file that cannot be heard by itself (the middle of a WAV, Ogg or MP4 container) that came in
// that time is said to be the memo's rest; framed audio (mp3, AAC) can be heard from any frame and
// is a memo of its own. When in doubt, a file is no rest. Only reads. Never throws; blocks on the
// file system.
class RestOfMemo {
public:
    // The longest a writer's pause may run on after its memo left, for what it adds then to be
    // that memo's rest: the longest rest the watch folder gives a file before its import (32
    // intervals of the application's 2 seconds).
    static constexpr double longestPauseSeconds = 64;
    // A record is finished, in whole seconds, just after its file left: a rest may be born up
    // to this long before the time it says.
    static constexpr double recordedTimeSlackSeconds = 2;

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
