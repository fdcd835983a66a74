#pragma once

#include "SorvelApp/Support/DictationHistorySweepResult.hpp"

namespace sorvel {

// The answer to a clear: done (whatever moved), done but the marker file could not be written
// or removed, or refused because the mode file cannot be understood.
struct DictationHistorySweepOutcome {
    enum class Kind { completed, markerIOFailed, refusedInvalidMode };

    Kind kind = Kind::completed;
    DictationHistorySweepResult result; // not for refusedInvalidMode

    static DictationHistorySweepOutcome completed(DictationHistorySweepResult result) {
        return {Kind::completed, result};
    }
    static DictationHistorySweepOutcome markerIOFailed(DictationHistorySweepResult result) {
        return {Kind::markerIOFailed, result};
    }
    static DictationHistorySweepOutcome refusedInvalidMode() {
        return {Kind::refusedInvalidMode, {}};
    }

    bool operator==(const DictationHistorySweepOutcome&) const = default;
};

} // namespace sorvel
