#pragma once

#include <cstddef>

namespace sorvel {

// Which entry files a sweep moves to the Trash: every entry (disable), or those recorded at or
// before a moment (clear).
struct DictationHistorySweepGoal {
    enum class Kind { clear, disable };

    Kind kind = Kind::disable;
    double requestedAt = 0; // clear only: seconds since 1970

    static DictationHistorySweepGoal clear(double requestedAt) {
        return {Kind::clear, requestedAt};
    }
    static DictationHistorySweepGoal disable() { return {Kind::disable, 0}; }

    bool operator==(const DictationHistorySweepGoal& other) const {
        return kind == other.kind && (kind != Kind::clear || requestedAt == other.requestedAt);
    }
};

} // namespace sorvel
