/*
 * Builds a model from a folder of configuration, tokenizer and weight files. The configuration is
 * parsed first because the vocabulary limits and every expected tensor shape derive from it. A
 * TensorReader then looks up each tensor, checks it and either widens it to float32 or leaves a
 * half-precision matrix in the mapped file. In the second case the model must take over the file,
 * since its matrices point into it. Problems found here are thrown as modelFiles errors.
 */
#include "WhisperEngine/WhisperModel.hpp"

#include "WhisperEngine/SafetensorsFile.hpp"
#include "WhisperEngine/WhisperError.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace sorvel::whisper {

namespace {

// Marked noreturn because callers go on as if their check had passed, such as checked(), which
// uses the tensor pointer right after its null test.
[[noreturn]] void fail(const std::string& message) {
    throw WhisperError(WhisperError::Kind::modelFiles, message);
}

// Formats a shape for error messages: {384, 80, 3} becomes "[384, 80, 3]" and an empty shape "[]".
std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// Reads named tensors from the checkpoint, holding each to the shape the config implies.
class TensorReader {
public:
    // Checkpoints saved from the bare model class lack the "model." prefix of the ones saved
    // for generation; both name the same tensors.
    TensorReader(const SafetensorsFile& file, WeightPrecision precision)
        : file_(file), prefix_(file.find("model.encoder.conv1.weight") == nullptr &&
                                       file.find("encoder.conv1.weight") != nullptr
                                   ? ""
                                   : "model."),
          precision_(precision) {}

    // Copies a tensor out as float32 whatever precision was asked for. Biases, norm weights and
    // position embeddings take this path, so they never depend on the mapping.
    WeightVector read(const std::string& shortName, std::vector<std::int64_t> shape) {
        const TensorInfo& tensor = checked(shortName, std::move(shape));
        WeightVector values(tensor.elementCount);
        file_.readAsFloat32(tensor, values);
        byteCount_ += values.size() * sizeof(float);
        return values;
    }

    // A matrix [rows][columns] (the shape may split the columns, as convolutions do): kept in
    // the mapping when it is half precision and the precision asks for that.
    WeightMatrix matrix(const std::string& shortName, std::vector<std::int64_t> shape, int rows,
                        int columns) {
        const TensorInfo& tensor = checked(shortName, std::move(shape));
        const auto bytes = file_.bytes(tensor);
        const bool half = tensor.dataType == TensorDataType::float16 ||
                          tensor.dataType == TensorDataType::bfloat16;
        // An odd offset cannot be read as 16-bit values in place; such a file is widened.
        const bool aligned = reinterpret_cast<std::uintptr_t>(bytes.data()) % 2 == 0;
        // Any one of these conditions forces a float32 copy, so a tensor stored as F32 is copied
        // even when halves are wanted. Widening doubles the size of a half tensor: 1000 elements
        // take 4000 bytes here against 2000 in the mapping.
        if (precision_ == WeightPrecision::float32 || !half || !aligned) {
            WeightVector values(tensor.elementCount);
            file_.readAsFloat32(tensor, values);
            byteCount_ += values.size() * sizeof(float);
            return WeightMatrix::ofFloats(std::move(values), rows, columns);
        }
        file_.prefetch(tensor);
        byteCount_ += bytes.size();
        // One such matrix is enough to make load() keep the file open for the model's lifetime.
        holdsHalves_ = true;
        return WeightMatrix::ofHalves(reinterpret_cast<const std::uint16_t*>(bytes.data()),
                                      tensor.dataType == TensorDataType::float16
                                          ? WeightElement::float16
                                          : WeightElement::bfloat16,
                                      rows, columns);
    }

    // Sum over everything read so far, counting copies at four bytes an element and mapped
    // matrices at their size in the file. It is complete only after the last tensor.
    std::uint64_t byteCount() const { return byteCount_; }
    bool holdsHalves() const { return holdsHalves_; }

private:
    // Finds a tensor under the checkpoint's prefix and tests that it exists, has the right shape
    // and has a readable type, in that order. The result refers to an entry owned by the file, so
    // it is used before the file is moved.
    const TensorInfo& checked(const std::string& shortName, std::vector<std::int64_t> shape) const {
        const std::string name = prefix_ + shortName;
        const TensorInfo* tensor = file_.find(name);
        if (tensor == nullptr)
            fail("Model file " + file_.path().string() + " lacks tensor '" + name + "'");
        // The comparison includes the number of dimensions: {384, 80, 3} does not match {384,
        // 240}, although both hold the same number of elements.
        if (tensor->shape != shape)
            fail("Tensor '" + name + "' in " + file_.path().string() + " has shape " +
                 shapeText(tensor->shape) + " but config.json implies " + shapeText(shape));
        if (tensor->dataType == TensorDataType::unsupported)
            fail("Tensor '" + name + "' in " + file_.path().string() + " has dtype " +
                 tensor->dataTypeText + "; only F32, F16 and BF16 are supported");
        return *tensor;
    }

public:
    // The checkpoint stores a linear weight as [out][in], so each row produces one output. Without
    // a bias the bias vector stays empty.
    LinearWeights linear(const std::string& prefix, int in, int out, bool hasBias) {
        LinearWeights layer;
        layer.inputWidth = in;
        layer.outputWidth = out;
        layer.weight = matrix(prefix + ".weight", {out, in}, out, in);
        if (hasBias)
            layer.bias = read(prefix + ".bias", {out});
        return layer;
    }

    // Convolution weights [out][in][3] as a linear layer over im2col rows of width in·3.
    LinearWeights convolution(const std::string& prefix, int in, int out) {
        // With 80 channels in and 384 out, the tensor {384, 80, 3} is viewed as 384 rows of 240
        // columns. No values move: channel c, tap k is already at column c·3 + k, the order in
        // which the encoder lays out its patches.
        LinearWeights layer;
        layer.inputWidth = in * 3;
        layer.outputWidth = out;
        layer.weight = matrix(prefix + ".weight", {out, in, 3}, out, in * 3);
        layer.bias = read(prefix + ".bias", {out});
        return layer;
    }

    LayerNormWeights norm(const std::string& prefix, int width) {
        return {read(prefix + ".weight", {width}), read(prefix + ".bias", {width})};
    }

    AttentionWeights attention(const std::string& prefix, int width) {
        // Whisper's key projection has no bias; query, value and output have one.
        return {linear(prefix + ".q_proj", width, width, true),
                linear(prefix + ".k_proj", width, width, false),
                linear(prefix + ".v_proj", width, width, true),
                linear(prefix + ".out_proj", width, width, true)};
    }

private:
    // Held by reference, so the reader must not read tensors once load() has moved the file into
    // the model.
    const SafetensorsFile& file_;
    std::string prefix_;
    WeightPrecision precision_;
    std::uint64_t byteCount_ = 0;
    bool holdsHalves_ = false;
};

// With an error code the query does not throw, so a path that cannot be examined is reported as
// missing, as is a directory of that name.
void requireFile(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        fail("Missing model file " + file.string());
}

// preprocessor_config.json, when present, must describe Whisper's front end for this model.
void checkPreprocessorConfig(const std::filesystem::path& file, const ModelConfig& config) {
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        return;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Exceptions are switched off, so malformed text comes back as a discarded value and gets the
    // same error as JSON that is not an object.
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        fail("Invalid " + file.string() + ": not a JSON object");
    // A missing key is accepted; only a present key with another value fails. The values are
    // compared as JSON, so the string "160" does not equal the number 160.
    const auto expect = [&](const char* key, long long value) {
        if (json.contains(key) && json[key] != nlohmann::json(value))
            fail("Invalid " + file.string() + ": \"" + key + "\" must be " + std::to_string(value) +
                 " for this model");
    };
    // The only expected value that varies with the model; the rest are fixed for the front end.
    expect("feature_size", config.melBinCount);
    expect("sampling_rate", 16000);
    expect("hop_length", 160);
    expect("n_fft", 400);
    expect("chunk_length", 30);
}

} // namespace

// Takes over the parsed configuration parts only. The weights are still empty and are filled in by
// load().
WhisperModel::WhisperModel(std::filesystem::path folder, ModelConfig config,
                           GenerationConfig generation, Tokenizer tokenizer)
    : modelFolder_(std::move(folder)), config_(config), generation_(std::move(generation)),
      tokenizer_(std::move(tokenizer)) {}

// Either returns a complete model or throws; a failure halfway releases the partly filled model
// and the file through their destructors.
std::shared_ptr<const WhisperModel> WhisperModel::load(const ModelFiles& files) {
    const auto& folder = files.modelFolder;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        fail("Model folder " + folder.string() + " does not exist");
    const auto tokenizerFolder = files.tokenizerFolder.value_or(folder);
    // Checked before anything is parsed, so an incomplete folder fails early with the name of the
    // first missing file.
    for (const auto& file :
         {folder / "config.json", folder / "model.safetensors", tokenizerFolder / "tokenizer.json",
          tokenizerFolder / "tokenizer_config.json"})
        requireFile(file);

    const ModelConfig config = ModelConfig::fromFile(folder / "config.json");
    checkPreprocessorConfig(folder / "preprocessor_config.json", config);
    // This and the tokenizer receive the vocabulary size, which is why config.json has to be read
    // first.
    auto generation =
        GenerationConfig::fromFile(folder / "generation_config.json", config.vocabularySize);
    auto tokenizer = Tokenizer::fromFile(tokenizerFolder / "tokenizer.json", config.vocabularySize);

    SafetensorsFile file(folder / "model.safetensors");
    TensorReader reader(file, files.precision);
    // Non-const while its weights are being filled; the return converts it to a pointer to const,
    // so callers cannot change them.
    std::shared_ptr<WhisperModel> model(
        new WhisperModel(folder, config, std::move(generation), std::move(tokenizer)));

    const int d = config.modelWidth;
    EncoderWeights& encoder = model->encoder_;
    encoder.convolution1 = reader.convolution("encoder.conv1", config.melBinCount, d);
    encoder.convolution2 = reader.convolution("encoder.conv2", d, d);
    encoder.positions =
        reader.read("encoder.embed_positions.weight", {config.audioPositionCount, d});
    // Names are composed level by level, for example "encoder.layers.0" + ".self_attn" + ".q_proj"
    // + ".weight", with the reader's own prefix in front.
    for (int i = 0; i < config.encoderLayerCount; ++i) {
        const std::string prefix = "encoder.layers." + std::to_string(i);
        EncoderLayerWeights layer;
        layer.attentionNorm = reader.norm(prefix + ".self_attn_layer_norm", d);
        layer.attention = reader.attention(prefix + ".self_attn", d);
        layer.feedForwardNorm = reader.norm(prefix + ".final_layer_norm", d);
        // The two layers must mirror each other: fc1 widens rows from d to the feed-forward width
        // and fc2 brings them back to d, so the result can be added to the block's input.
        layer.feedForwardIn =
            reader.linear(prefix + ".fc1", d, config.encoderFeedForwardWidth, true);
        layer.feedForwardOut =
            reader.linear(prefix + ".fc2", config.encoderFeedForwardWidth, d, true);
        encoder.layers.push_back(std::move(layer));
    }
    encoder.finalNorm = reader.norm("encoder.layer_norm", d);

    DecoderWeights& decoder = model->decoder_;
    // Read as a matrix rather than through read(), so this table, with one row per token, can stay
    // in half precision in the mapping.
    decoder.tokenEmbedding = reader.matrix("decoder.embed_tokens.weight",
                                           {config.vocabularySize, d}, config.vocabularySize, d);
    decoder.positions =
        reader.read("decoder.embed_positions.weight", {config.textPositionCount, d});
    // Differs from the encoder's layers by a second attention with its own norm, stored under
    // "encoder_attn". Its key and value inputs are d wide too, as the encoder's output has the
    // same width.
    for (int i = 0; i < config.decoderLayerCount; ++i) {
        const std::string prefix = "decoder.layers." + std::to_string(i);
        DecoderLayerWeights layer;
        layer.selfAttentionNorm = reader.norm(prefix + ".self_attn_layer_norm", d);
        layer.selfAttention = reader.attention(prefix + ".self_attn", d);
        layer.crossAttentionNorm = reader.norm(prefix + ".encoder_attn_layer_norm", d);
        layer.crossAttention = reader.attention(prefix + ".encoder_attn", d);
        layer.feedForwardNorm = reader.norm(prefix + ".final_layer_norm", d);
        layer.feedForwardIn =
            reader.linear(prefix + ".fc1", d, config.decoderFeedForwardWidth, true);
        layer.feedForwardOut =
            reader.linear(prefix + ".fc2", config.decoderFeedForwardWidth, d, true);
        decoder.layers.push_back(std::move(layer));
    }
    decoder.finalNorm = reader.norm("decoder.layer_norm", d);
    // The output projection is tied to the token embedding in every Whisper checkpoint, so a
    // separate "proj_out.weight" is not read.
    model->weightByteCount_ = reader.byteCount();
    // The reader's totals are taken here, after the last tensor has been read.
    model->holdsHalfWeights_ = reader.holdsHalves();
    // If no matrix points into the mapping, all weights are float copies and the file is closed
    // when this function returns.
    if (reader.holdsHalves()) // moving keeps the mapping where the matrices point
        model->file_.emplace(std::move(file));
    return model;
}

} // namespace sorvel::whisper
