#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sorvel {

// Who a meeting's tracks hold: each track its own speakers, or one microphone in a room that
// heard everyone while the system track stayed silent.
enum class TranscriptSourceMode { perChannel, singleSharedMicrophone };

inline constexpr std::array<TranscriptSourceMode, 2> allTranscriptSourceModes{
    TranscriptSourceMode::perChannel, TranscriptSourceMode::singleSharedMicrophone};

inline std::string_view rawValue(TranscriptSourceMode value) {
    return value == TranscriptSourceMode::perChannel ? "perChannel" : "singleSharedMicrophone";
}

// Exact and case-sensitive; any other text gives no mode.
inline std::optional<TranscriptSourceMode> transcriptSourceModeFromRawValue(std::string_view raw) {
    for (const auto value : allTranscriptSourceModes)
        if (rawValue(value) == raw)
            return value;
    return std::nullopt;
}

} // namespace sorvel
