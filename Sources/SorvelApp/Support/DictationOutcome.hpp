#pragma once

#include <optional>
#include <string_view>

namespace sorvel {

// How a dictated text was delivered: pasted at the cursor, or only left on the clipboard
// because no editable field had the focus. Stored as its raw value.
enum class DictationOutcome { pasted, clipboardNoEditableFocus };

inline std::string_view rawValue(DictationOutcome outcome) {
    return outcome == DictationOutcome::pasted ? "pasted" : "clipboardNoEditableFocus";
}

// Exact and case-sensitive; any other text is no outcome.
inline std::optional<DictationOutcome> dictationOutcomeFromRawValue(std::string_view raw) {
    if (raw == "pasted")
        return DictationOutcome::pasted;
    if (raw == "clipboardNoEditableFocus")
        return DictationOutcome::clipboardNoEditableFocus;
    return std::nullopt;
}

} // namespace sorvel
