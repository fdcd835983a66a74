#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sorvel {

// Whether each track holds its own speakers, or one shared microphone heard everyone.
enum class TranscriptSourceMode { perChannel, singleSharedMicrophone };

inline constexpr std::array<TranscriptSourceMode, 2> allTranscriptSourceModes{
    TranscriptSourceMode::perChannel, TranscriptSourceMode::singleSharedMicrophone};

inline std::string_view rawValue(TranscriptSourceMode mode) {
    return mode == TranscriptSourceMode::perChannel ? "perChannel" : "singleSharedMicrophone";
}

inline std::optional<TranscriptSourceMode> transcriptSourceModeFromRawValue(std::string_view raw) {
    for (const auto mode : allTranscriptSourceModes)
        if (rawValue(mode) == raw)
            return mode;
    return std::nullopt;
}

} // namespace sorvel
