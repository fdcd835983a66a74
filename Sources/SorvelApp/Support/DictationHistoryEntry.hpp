#pragma once

#include "SorvelApp/Support/DictationOutcome.hpp"

#include <cstdint>
#include <string>

namespace sorvel {

// One saved dictation as the pane lists it. `id` is the sequence stored inside the entry file
// (capture time in whole microseconds since 1970); lists identify an entry by it.
struct DictationHistoryEntry {
    std::uint64_t id = 0;
    std::string text;
    double capturedAt = 0; // seconds since 1970-01-01 00:00:00 UTC
    DictationOutcome outcome = DictationOutcome::pasted;

    bool operator==(const DictationHistoryEntry&) const = default;
};

} // namespace sorvel
