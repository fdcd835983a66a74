#pragma once

#include "WhisperEngine/GenerationConfig.hpp"
#include "WhisperEngine/ModelConfig.hpp"
#include "WhisperEngine/ModelWeights.hpp"
#include "WhisperEngine/SafetensorsFile.hpp"
#include "WhisperEngine/Tokenizer.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace sorvel::whisper {

// How a model holds its weights. `asStored` keeps f16 and bf16 matrices as the checkpoint stores
// them (mapped from the file, not copied; widened to fp32 inside the kernels) and caches the
// cross-attention keys and values in f16; fp32 checkpoints stay fp32. `float32` widens every
// weight to fp32 when loading and keeps every cache in fp32.
enum class WeightPrecision { asStored, float32 };

// Where a model's files are: the model folder holds config.json, model.safetensors and,
// optionally, generation_config.json and preprocessor_config.json; tokenizer.json and
// tokenizer_config.json are read from `tokenizerFolder` when given, else from the model folder.
struct ModelFiles {
    std::filesystem::path modelFolder;
    std::optional<std::filesystem::path> tokenizerFolder;
    WeightPrecision precision = WeightPrecision::asStored;
};

// A loaded Whisper checkpoint: dimensions, tokenizer and every weight, held as `precision` says
// (matrices in half precision stay inside a read-only mapping of the checkpoint that the model
// keeps; vectors such as biases and norms are always fp32).
//
// Immutable once loaded, so one model may serve any number of runs on any threads at once.
// Loading checks every file and every tensor (name, shape, dtype) and throws
// WhisperError(modelFiles) with a message naming what is wrong; tensors widened to fp32 are
// converted one at a time from the mapped file, so peak memory stays near the held size.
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
    // Bytes the weights take in memory (mapped or owned).
    std::uint64_t weightByteCount() const { return weightByteCount_; }
    // Whether weight matrices are held in half precision, and with them the cross-attention
    // cache (see WeightPrecision).
    bool holdsHalfWeights() const { return holdsHalfWeights_; }

private:
    WhisperModel(std::filesystem::path folder, ModelConfig config, GenerationConfig generation,
                 Tokenizer tokenizer);

    std::filesystem::path modelFolder_;
    ModelConfig config_;
    GenerationConfig generation_;
    Tokenizer tokenizer_;
    std::optional<SafetensorsFile> file_; // the mapping half-precision matrices point into
    EncoderWeights encoder_;
    DecoderWeights decoder_;
    std::uint64_t weightByteCount_ = 0;
    bool holdsHalfWeights_ = false;
};

} // namespace sorvel::whisper
