#pragma once

#include "SorvelCore/Contracts/TrackTranscript.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace sorvel {

// Turns one audio file into a track transcript. Blocking; a stop request ends it with
// CancellationError.
class Transcribing {
public:
    virtual ~Transcribing() = default;
    virtual TrackTranscript transcribe(const std::filesystem::path& audio,
                                       const std::optional<std::string>& languageHint,
                                       std::stop_token stop = {}) = 0;
};

} // namespace sorvel
