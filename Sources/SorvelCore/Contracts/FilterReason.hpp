/*
 * Maps each filter reason to a fixed text and back; the reverse lookup runs the listed reasons
 * through the forward mapping, so each text is spelled once.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sorvel {

// Why a segment was kept out of the transcript.
enum class FilterReason { silenceFloor, quietBand, transient, bleedDedupe };

// A reason left out here would still have a text but could not be read back from it.
inline constexpr std::array<FilterReason, 4> allFilterReasons{
    FilterReason::silenceFloor, FilterReason::quietBand, FilterReason::transient,
    FilterReason::bleedDedupe};

inline std::string_view rawValue(FilterReason reason) {
    switch (reason) {
    case FilterReason::silenceFloor:
        return "silence-floor";
    case FilterReason::quietBand:
        return "quiet-band";
    case FilterReason::transient:
        return "transient";
    case FilterReason::bleedDedupe:
        return "bleed-dedupe";
    }
    return {};
}

// Exact and case-sensitive: "Transient" gives none.
inline std::optional<FilterReason> filterReasonFromRawValue(std::string_view raw) {
    for (const auto reason : allFilterReasons)
        if (rawValue(reason) == raw)
            return reason;
    return std::nullopt;
}

} // namespace sorvel
