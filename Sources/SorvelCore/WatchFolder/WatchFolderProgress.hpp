#pragma once

#include <optional>
#include <string>

namespace sorvel {

// Where the watch folder's current batch stands. No batch total is kept: a reader that shows
// "2 of 5" derives it from successive values. While a file is processed they also tell the run
// of passes it belongs to, from the first file found after the folder had nothing to do to the
// last, however many passes the files that kept arriving took: of those files, `finished` went
// before the current one, `remaining` are queued behind it and `waiting` are still arriving or
// resting, so finished + 1 + remaining + waiting memos were dropped.
struct WatchFolderProgress {
    // True while a file is being handed to the processor.
    bool isProcessing = false;
    // Last path component (as well-formed UTF-8) of the file being processed.
    std::optional<std::string> currentFileName{};
    // Files queued behind the current one, or, when a pause stopped the batch, those left.
    int remaining = 0;
    // Files of this run handed to the processor before the current one.
    int finished = 0;
    // Files of this run in the folder that are not ready yet (still arriving, or resting).
    int waiting = 0;
    // Once a pass is over: the files it left in the folder because no vault is chosen.
    int awaitingVault = 0;

    friend bool operator==(const WatchFolderProgress&, const WatchFolderProgress&) = default;

    // (false, none, 0).
    static WatchFolderProgress idle() { return {}; }
};

} // namespace sorvel
