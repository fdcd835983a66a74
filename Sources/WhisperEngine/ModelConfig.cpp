/*
 * Turns the text of a model's config.json into a checked set of dimensions and computes from them
 * how many weights the model holds. The file route only reads the bytes and hands them to the text
 * route, which does all the checking. There each key is first tested for presence, type and range
 * by one helper; rules that tie values together or pin them to Whisper's own sizes follow, so they
 * can rely on in-range numbers. A failed check throws, so a caller never receives a partly filled
 * config.
 */
#include "WhisperEngine/ModelConfig.hpp"

#include "WhisperEngine/WhisperError.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace sorvel::whisper {

namespace {

// Being noreturn, this lets callers write a bare check: the code after it runs only when the check
// passed.
[[noreturn]] void fail(const std::string& origin, const std::string& what) {
    throw WhisperError(WhisperError::Kind::modelFiles, "Invalid " + origin + ": " + what);
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw WhisperError(WhisperError::Kind::modelFiles,
                           "Missing or unreadable model file " + file.string());
    // An empty file gives an empty string here and is rejected later by fromJSONText as not being
    // a JSON object.
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int dimension(const nlohmann::json& config, const std::string& origin, const char* key, int minimum,
              int maximum) {
    // The presence test must come first, because operator[] on a const JSON object has no defined
    // result for a missing key.
    if (!config.contains(key))
        fail(origin, std::string("missing \"") + key + "\"");
    const auto& value = config[key];
    // A value written as 1280.0 is a float to the parser and is refused, even though it has no
    // fraction.
    if (!value.is_number_integer())
        fail(origin, std::string("\"") + key + "\" is not a whole number");
    // Read as 64 bits so the range test sees the number before it is narrowed to int. An unsigned
    // value too large for long long wraps to a negative one, which is below the minimums passed
    // here and so is refused too.
    const auto number = value.get<long long>();
    if (number < minimum || number > maximum)
        fail(origin, std::string("\"") + key + "\" is " + std::to_string(number) + ", outside " +
                         std::to_string(minimum) + ".." + std::to_string(maximum));
    return static_cast<int>(number);
}

} // namespace

ModelConfig ModelConfig::fromFile(const std::filesystem::path& file) {
    return fromJSONText(readFile(file), file.string());
}

ModelConfig ModelConfig::fromJSONText(const std::string& text, const std::string& origin) {
    // With exceptions switched off, malformed text comes back as a discarded value, so syntax
    // errors leave through the same fail() as other bad input.
    const auto config = nlohmann::json::parse(text, nullptr, false);
    if (config.is_discarded() || !config.is_object())
        fail(origin, "not a JSON object");
    // Bounds: a little above the largest published Whisper (d 1280, 32 layers, 20 heads).
    ModelConfig result;
    result.modelWidth = dimension(config, origin, "d_model", 8, 4096);
    result.encoderLayerCount = dimension(config, origin, "encoder_layers", 1, 64);
    result.decoderLayerCount = dimension(config, origin, "decoder_layers", 1, 64);
    result.encoderHeadCount = dimension(config, origin, "encoder_attention_heads", 1, 64);
    result.decoderHeadCount = dimension(config, origin, "decoder_attention_heads", 1, 64);
    result.encoderFeedForwardWidth = dimension(config, origin, "encoder_ffn_dim", 1, 16384);
    result.decoderFeedForwardWidth = dimension(config, origin, "decoder_ffn_dim", 1, 16384);
    result.melBinCount = dimension(config, origin, "num_mel_bins", 1, 1000);
    result.audioPositionCount = dimension(config, origin, "max_source_positions", 1, 100000);
    result.textPositionCount = dimension(config, origin, "max_target_positions", 8, 4096);
    result.vocabularySize = dimension(config, origin, "vocab_size", 1, 1000000);

    if (result.melBinCount != 80 && result.melBinCount != 128)
        fail(origin, "\"num_mel_bins\" is " + std::to_string(result.melBinCount) +
                         "; Whisper uses 80 or 128");
    // The front end always gives 3000 mel frames per 30 s window; the second convolution halves
    // them, so the encoder has exactly 1500 positions.
    if (result.audioPositionCount != 1500)
        fail(origin, "\"max_source_positions\" is " + std::to_string(result.audioPositionCount) +
                         "; a 30 s window has 1500 encoder positions");
    // The control tokens sit where Whisper places them for each published vocabulary.
    if (result.vocabularySize < 51864 || result.vocabularySize > 51866)
        fail(origin, "\"vocab_size\" is " + std::to_string(result.vocabularySize) +
                         ", none of Whisper's vocabularies (51864, 51865, 51866)");
    // Attention splits the width evenly among the heads, e.g. 1280 / 20 = 64 columns each. The
    // minimum of 1 head enforced above keeps this modulo from dividing by zero.
    if (result.modelWidth % result.encoderHeadCount != 0)
        fail(origin, "\"d_model\" is not a multiple of \"encoder_attention_heads\"");
    if (result.modelWidth % result.decoderHeadCount != 0)
        fail(origin, "\"d_model\" is not a multiple of \"decoder_attention_heads\"");
    if (config.contains("activation_function") &&
        config["activation_function"] != nlohmann::json("gelu"))
        fail(origin, "\"activation_function\" must be \"gelu\"");
    // Whisper adds token embeddings unscaled; a checkpoint asking otherwise is not Whisper's.
    if (config.contains("scale_embedding") && config["scale_embedding"] != nlohmann::json(false))
        fail(origin, "\"scale_embedding\" must be false");
    return result;
}

std::uint64_t ModelConfig::parameterCount() const {
    // Widened before multiplying: at the upper bounds a single encoder layer has about 200 million
    // weights, and 64 of them overflow a 32-bit int.
    const std::uint64_t d = static_cast<std::uint64_t>(modelWidth);
    const std::uint64_t attention = 4 * d * d + 3 * d; // q, k, v, out with q/v/out biases
    const std::uint64_t norm = 2 * d;
    // The two feed-forward matrices give 2·d·f weights, their biases f + d. With d = 384 and f =
    // 1536 the layer is 590976 + 1536 + 1179648 + 1920 = 1774080.
    const std::uint64_t encoderLayer = attention + norm * 2 +
                                       2 * d * static_cast<std::uint64_t>(encoderFeedForwardWidth) +
                                       static_cast<std::uint64_t>(encoderFeedForwardWidth) + d;
    const std::uint64_t decoderLayer = 2 * attention + norm * 3 +
                                       2 * d * static_cast<std::uint64_t>(decoderFeedForwardWidth) +
                                       static_cast<std::uint64_t>(decoderFeedForwardWidth) + d;
    // Two convolutions of kernel size 3, mel to d and d to d, each with d biases, then the
    // position table, the layers and the final norm.
    const std::uint64_t encoder = d * static_cast<std::uint64_t>(melBinCount) * 3 + d + d * d * 3 +
                                  d + static_cast<std::uint64_t>(audioPositionCount) * d +
                                  encoderLayer * static_cast<std::uint64_t>(encoderLayerCount) +
                                  norm;
    // The token embedding is counted once, since it also serves as the output projection.
    const std::uint64_t decoder = static_cast<std::uint64_t>(vocabularySize) * d +
                                  static_cast<std::uint64_t>(textPositionCount) * d +
                                  decoderLayer * static_cast<std::uint64_t>(decoderLayerCount) +
                                  norm;
    return encoder + decoder;
}

} // namespace sorvel::whisper
