#pragma once

#include <cstddef>

namespace sorvel {

// What one sweep did: files moved to the Trash, moves that failed, and whether none failed.
struct DictationHistorySweepResult {
    std::size_t moved = 0;
    std::size_t failed = 0;
    bool converged = true;

    bool operator==(const DictationHistorySweepResult&) const = default;
};

} // namespace sorvel
