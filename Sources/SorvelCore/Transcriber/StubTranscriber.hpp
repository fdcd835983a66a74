#pragma once

#include "SorvelCore/Transcriber/Transcribing.hpp"

namespace sorvel {

// Returns its fixed result for any file and hint; never fails.
class StubTranscriber final : public Transcribing {
public:
    explicit StubTranscriber(TrackTranscript result) : result(std::move(result)) {}
    TrackTranscript transcribe(const std::filesystem::path&, const std::optional<std::string>&,
                               std::stop_token = {}) override {
        return result;
    }

    TrackTranscript result;
};

} // namespace sorvel
