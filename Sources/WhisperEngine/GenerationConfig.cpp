/*
 * Reads the two token suppression lists from a JSON file and checks each id against the vocabulary
 * size before decoding can use it. A missing file, key or null value leaves a list empty, while
 * malformed content throws.
 */
#include "WhisperEngine/GenerationConfig.hpp"

#include "WhisperEngine/WhisperError.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace sorvel::whisper {

namespace {

[[noreturn]] void fail(const std::string& origin, const std::string& what) {
    throw WhisperError(WhisperError::Kind::modelFiles, "Invalid " + origin + ": " + what);
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw WhisperError(WhisperError::Kind::modelFiles,
                           "Unreadable model file " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

GenerationConfig GenerationConfig::fromFile(const std::filesystem::path& file, int vocabularySize) {
    GenerationConfig result;
    // The error_code overload does not throw on file system errors; a path that cannot be examined
    // counts as absent.
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored))
        return result;
    const auto config = nlohmann::json::parse(readFile(file), nullptr, false);
    if (config.is_discarded() || !config.is_object())
        fail(file.string(), "not a JSON object");
    const auto readList = [&](const char* key, std::vector<int>& out) {
        // This test must come first: operator[] on a const JSON object requires the key to exist.
        if (!config.contains(key) || config[key].is_null())
            return;
        if (!config[key].is_array())
            fail(file.string(), std::string("\"") + key + "\" is not a list");
        for (const auto& id : config[key]) {
            // −1 is accepted and stored as it is, so users of the lists must expect it. Checking
            // as long long comes before the narrowing to int below.
            if (!id.is_number_integer() || id.get<long long>() < -1 ||
                id.get<long long>() >= vocabularySize)
                fail(file.string(), std::string("\"") + key + "\" holds an invalid token id");
            out.push_back(id.get<int>());
        }
    };
    readList("suppress_tokens", result.suppressedTokenIDs);
    readList("begin_suppress_tokens", result.beginSuppressedTokenIDs);
    return result;
}

} // namespace sorvel::whisper
