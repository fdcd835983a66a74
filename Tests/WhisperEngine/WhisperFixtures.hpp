#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace sorvel::test {

// The generated checkpoints of make_whisper_fixtures.py, built once per version of the script
// and shared by every test process through a cache folder under the system temporary folder.
// Generation needs /usr/bin/python3 with torch and numpy; without them the test fails.
struct WhisperFixture {
    std::string name;
    std::filesystem::path folder;      // audio, reference outputs and reference.json
    std::filesystem::path modelFolder; // the checkpoint in the Hugging Face layout
    nlohmann::json reference;

    std::vector<float> floats(const std::string& fileName) const;
};

// "multilingual-f32-80", "largev3-f16-128" or "english-bf16-80".
WhisperFixture whisperFixture(const std::string& name);

// A crafted checkpoint of make_decoding_fixtures.py whose decoder emits a chosen sequence:
// "segments", "nospeech", "lowconfidence", "flattimestamps", "repetitive" or "endsatonce".
// Its reference.json holds the sequence and the ids used.
WhisperFixture decodingFixture(const std::string& name);

inline const std::vector<std::string>& whisperFixtureNames() {
    static const std::vector<std::string> names = {"multilingual-f32-80", "largev3-f16-128",
                                                   "english-bf16-80"};
    return names;
}

// A random checkpoint of a published shape ("base" or "turbo") with weights stored as `dtype`
// ("F32", "F16", "BF16"), without reference outputs; generated once and cached like the others.
std::filesystem::path publishedShapeModel(const std::string& shape, const std::string& dtype);

// Copies a model folder (files only) for tests that damage it.
void copyModelFolder(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace sorvel::test
