#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sorvel {

// The kind of conversation a summary is written for; it selects the structure the summary
// follows. Listed to the user in the order of allSummaryFormats; meeting is the default.
enum class SummaryFormat { meeting, standUp, oneOnOne, salesCall, voiceNote };

inline constexpr std::array<SummaryFormat, 5> allSummaryFormats{
    SummaryFormat::meeting, SummaryFormat::standUp, SummaryFormat::oneOnOne,
    SummaryFormat::salesCall, SummaryFormat::voiceNote};

inline std::string_view rawValue(SummaryFormat value) {
    switch (value) {
    case SummaryFormat::meeting:
        return "meeting";
    case SummaryFormat::standUp:
        return "standUp";
    case SummaryFormat::oneOnOne:
        return "oneOnOne";
    case SummaryFormat::salesCall:
        return "salesCall";
    case SummaryFormat::voiceNote:
        return "voiceNote";
    }
    return "meeting";
}

// Exact and case-sensitive: "Meeting" is no format.
inline std::optional<SummaryFormat> summaryFormatFromRawValue(std::string_view raw) {
    for (const auto value : allSummaryFormats)
        if (rawValue(value) == raw)
            return value;
    return std::nullopt;
}

} // namespace sorvel
