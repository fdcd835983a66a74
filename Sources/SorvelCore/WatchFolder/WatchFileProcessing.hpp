#pragma once

#include "SorvelCore/WatchFolder/WatchFileOutcome.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"

#include <filesystem>

namespace sorvel {

// Takes one watch-folder file from wherever its import stopped to a final result. The
// coordinator calls it for one file at a time.
class WatchFileProcessing {
public:
    virtual ~WatchFileProcessing() = default;

    // Blocks until the file is handled; never throws: every failure is an outcome. The caller
    // guarantees the file was eligible and stable when it was chosen.
    virtual WatchFileOutcome process(const std::filesystem::path& file,
                                     const WatchFolderLedger& ledger) = 0;
};

} // namespace sorvel
