#pragma once

#include "SorvelApp/Support/DictationHistoryRecordResult.hpp"
#include "SorvelApp/Support/DictationOutcome.hpp"

#include <string>

namespace sorvel {

// Where the dictation controller files each delivered dictation. GUI thread only.
class DictationHistoryRecording {
public:
    virtual ~DictationHistoryRecording() = default;
    virtual DictationHistoryRecordResult record(const std::string& text,
                                                DictationOutcome outcome) = 0;
};

} // namespace sorvel
