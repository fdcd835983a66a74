#pragma once

#include <filesystem>
#include <vector>

namespace sorvel::whisper {

// What generation_config.json adds that decoding needs; every list may be empty.
struct GenerationConfig {
    std::vector<int> suppressedTokenIDs;      // suppress_tokens
    std::vector<int> beginSuppressedTokenIDs; // begin_suppress_tokens

    // An absent file gives empty lists; a malformed one throws WhisperError(modelFiles).
    static GenerationConfig fromFile(const std::filesystem::path& file, int vocabularySize);
};

} // namespace sorvel::whisper
