#pragma once

#include <cstddef>

namespace sorvel {

// Unfinished removal the user should see: an interrupted clear or turn-off, and how many entry
// files it would still move.
struct DictationHistoryPendingSweep {
    enum class Goal { clear, disable };

    Goal goal = Goal::clear;
    std::size_t remaining = 0;

    bool operator==(const DictationHistoryPendingSweep&) const = default;
};

} // namespace sorvel
