#pragma once

#include "WhisperEngine/GenerationConfig.hpp"
#include "WhisperEngine/ModelConfig.hpp"
#include "WhisperEngine/ModelWeights.hpp"
#include "WhisperEngine/Tokenizer.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace sorvel::whisper {

// Where a model's files are: the model folder holds config.json, model.safetensors and,
// optionally, generation_config.json and preprocessor_config.json; tokenizer.json and
// tokenizer_config.json are read from `tokenizerFolder` when given, else from the model folder.
struct ModelFiles {
    std::filesystem::path modelFolder;
    std::optional<std::filesystem::path> tokenizerFolder;
};

// A loaded Whisper checkpoint: dimensions, tokenizer and every weight as 32-bit floats.
//
// Immutable once loaded, so one model may serve any number of runs on any threads at once.
// Loading checks every file and every tensor (name, shape, dtype) and throws
// WhisperError(modelFiles) with a message naming what is wrong; weights are converted one tensor
// at a time from the mapped file, so peak memory stays near the fp32 size of the weights.
class WhisperModel {
public:
    static std::shared_ptr<const WhisperModel> load(const ModelFiles& files);

    const std::filesystem::path& modelFolder() const { return modelFolder_; }
    const ModelConfig& config() const { return config_; }
    const GenerationConfig& generationConfig() const { return generation_; }
    const Tokenizer& tokenizer() const { return tokenizer_; }
    const SpecialTokens& specialTokens() const { return tokenizer_.specialTokens(); }
    const EncoderWeights& encoder() const { return encoder_; }
    const DecoderWeights& decoder() const { return decoder_; }
    // Bytes the weights take in memory.
    std::uint64_t weightByteCount() const { return config_.parameterCount() * sizeof(float); }

private:
    WhisperModel(std::filesystem::path folder, ModelConfig config, GenerationConfig generation,
                 Tokenizer tokenizer);

    std::filesystem::path modelFolder_;
    ModelConfig config_;
    GenerationConfig generation_;
    Tokenizer tokenizer_;
    EncoderWeights encoder_;
    DecoderWeights decoder_;
};

} // namespace sorvel::whisper
