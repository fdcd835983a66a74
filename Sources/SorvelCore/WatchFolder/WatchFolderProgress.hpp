#pragma once

#include <optional>
#include <string>

namespace sorvel {

// Where the watch folder's current batch stands. No batch total is kept: a reader that shows
// "2 of 5" derives it from successive `remaining` values.
struct WatchFolderProgress {
    // True while a file is being handed to the processor.
    bool isProcessing = false;
    // Last path component (as well-formed UTF-8) of the file being processed.
    std::optional<std::string> currentFileName{};
    // Files queued behind the current one, or, when a pause stopped the batch, those left.
    int remaining = 0;

    friend bool operator==(const WatchFolderProgress&, const WatchFolderProgress&) = default;

    // (false, none, 0).
    static WatchFolderProgress idle() { return {}; }
};

} // namespace sorvel
