// Loading generated checkpoints, unloading, and the clear refusal of every damaged model folder.
#include "Support/TemporaryDirectory.hpp"
#include "WhisperFixtures.hpp"

#include "WhisperEngine/WhisperEngine.hpp"
#include "WhisperEngine/WhisperError.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace sorvel::whisper {
namespace {

using ::testing::HasSubstr;

// Checks model loading by comparing what the engine holds with the JSON files beside the weights,
// and checks refusals by breaking one file at a time. Each damage is applied to a fresh temporary
// copy of a fixture folder, through editJSON for the configuration and tokenizer files or
// editSafetensorsHeader for the weights, before a new engine tries to load it. The refusal must
// then be a WhisperError of the right kind whose text contains the expected parts. Other tests
// cover the choice of weight precision, a separate tokenizer folder, and the state an engine is
// left in after a failed load.
nlohmann::json readJSON(const std::filesystem::path& file) {
    return nlohmann::json::parse(test::readTextFile(file));
}

void writeJSON(const std::filesystem::path& file, const nlohmann::json& json) {
    test::writeTextFile(file, json.dump());
}

// The edit changes the parsed document in place and the whole file is then rewritten, so its
// formatting and key order are not kept. The file must already be valid JSON, since parsing throws
// before anything is written.
void editJSON(const std::filesystem::path& file, const std::function<void(nlohmann::json&)>& edit) {
    auto json = readJSON(file);
    edit(json);
    writeJSON(file, json);
}

// Rewrites the header of a safetensors file, keeping its data section.
void editSafetensorsHeader(const std::filesystem::path& file,
                           const std::function<void(nlohmann::json&)>& edit) {
    // A safetensors file is an eight-byte little-endian header length, the JSON header, then the
    // tensor data. The file must still be intact here, as the length bytes are indexed without a
    // range check.
    const std::string bytes = test::readTextFile(file);
    std::uint64_t length = 0;
    // Going from the highest byte down leaves byte 0 lowest: 10 02 followed by zeros (hex) gives
    // 0x210, or 528. The unsigned cast keeps a byte of 0x80 or more from being sign-extended over
    // the bytes already gathered.
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    auto header = nlohmann::json::parse(bytes.substr(8, length));
    edit(header);
    std::string text = header.dump();
    // Pads with spaces, which JSON allows after a value, to a multiple of eight: 61 bytes get 3
    // more, while 64 get (8 - 0) % 8 = 0. This has to come before the length is encoded, because
    // the length counts the padding.
    text.append((8 - text.size() % 8) % 8, ' ');
    std::string prefix(8, '\0');
    for (int i = 0; i < 8; ++i)
        prefix[static_cast<std::size_t>(i)] = static_cast<char>((text.size() >> (8 * i)) & 0xffu);
    // The data is copied from where the old header ended. Offsets in the header count from the
    // start of the data section, so they stay right even when the new header has another length.
    test::writeTextFile(file, prefix + text + bytes.substr(8 + length));
}

TEST(ModelLoading, LoadsEveryGeneratedCheckpointWithItsDimensionsAndControlTokens) {
    for (const auto& name : test::whisperFixtureNames()) {
        SCOPED_TRACE(name);
        const auto fixture = test::whisperFixture(name);
        // The parsed config is const, and nlohmann's const operator[] needs the key to exist, so
        // each key read below must be in every fixture's file. The same holds for the reference
        // tokens.
        const auto config = readJSON(fixture.modelFolder / "config.json");
        WhisperEngine engine(EngineOptions{1});
        EXPECT_FALSE(engine.isLoaded());
        engine.load({fixture.modelFolder, std::nullopt});
        // An ASSERT rather than an EXPECT, because the next line dereferences the model. Failing
        // here ends the whole test, leaving the remaining fixtures unvisited.
        ASSERT_TRUE(engine.isLoaded());
        const auto& model = *engine.model();
        EXPECT_EQ(model.config().modelWidth, config["d_model"].get<int>());
        EXPECT_EQ(model.config().encoderLayerCount, config["encoder_layers"].get<int>());
        EXPECT_EQ(model.config().decoderLayerCount, config["decoder_layers"].get<int>());
        EXPECT_EQ(model.config().melBinCount, config["num_mel_bins"].get<int>());
        EXPECT_EQ(model.config().vocabularySize, config["vocab_size"].get<int>());
        EXPECT_EQ(model.encoder().layers.size(), config["encoder_layers"].get<std::size_t>());
        EXPECT_EQ(model.generationConfig().beginSuppressedTokenIDs.size(), 2u);

        // Every control token the generator placed is where the engine finds it.
        const auto& expected = fixture.reference["specialTokens"];
        const auto& special = engine.specialTokens();
        EXPECT_EQ(special.endOfText, expected["<|endoftext|>"].get<int>());
        EXPECT_EQ(special.startOfTranscript, expected["<|startoftranscript|>"].get<int>());
        EXPECT_EQ(special.transcribe, expected["<|transcribe|>"].get<int>());
        EXPECT_EQ(special.translate, expected["<|translate|>"].get<int>());
        EXPECT_EQ(special.noTimestamps, expected["<|notimestamps|>"].get<int>());
        // Looked up by the text the engine itself reports, not by a literal as for the other
        // tokens, so fixtures may spell this token differently.
        EXPECT_EQ(special.noSpeech, expected[special.noSpeechText].get<int>());
        EXPECT_EQ(special.timestampBegin, fixture.reference["timestampBegin"].get<int>());
        EXPECT_EQ(special.languageToken("de"), expected["<|de|>"].get<int>());
        // 51864 is the size of the English-only Whisper vocabulary; the multilingual ones are
        // larger.
        EXPECT_EQ(special.isMultilingual, config["vocab_size"].get<int>() != 51864);

        engine.unload();
        EXPECT_FALSE(engine.isLoaded());
        try {
            // One second of silence at 16 kHz. Returning normally reaches the ADD_FAILURE, and an
            // exception of another type escapes the catch and fails the test.
            engine.encode(std::vector<float>(16000, 0.0f));
            ADD_FAILURE() << "encoded without a model";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::notLoaded);
        }
    }
}

TEST(ModelLoading, KeepsHalfPrecisionMatricesAsStoredUnlessFloat32IsAsked) {
    // The flag tells whether matrices should stay in 16 bits. It is true for both f16 and bf16
    // checkpoints loaded as stored, and false when the file is already fp32 or float32 is asked
    // for.
    const struct {
        const char* fixture;
        WeightPrecision precision;
        bool halves;
    } cases[] = {
        {"multilingual-f32-80", WeightPrecision::asStored, false},
        {"largev3-f16-128", WeightPrecision::asStored, true},
        {"english-bf16-80", WeightPrecision::asStored, true},
        {"largev3-f16-128", WeightPrecision::float32, false},
        {"english-bf16-80", WeightPrecision::float32, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) +
                     (c.precision == WeightPrecision::float32 ? " float32" : " as stored"));
        const auto fixture = test::whisperFixture(c.fixture);
        const auto model = WhisperModel::load({fixture.modelFolder, std::nullopt, c.precision});
        EXPECT_EQ(model->holdsHalfWeights(), c.halves);
        // One decoder matrix and one encoder matrix are checked on their own, so the model-wide
        // flag is not the only evidence.
        const auto& embedding = model->decoder().tokenEmbedding;
        EXPECT_EQ(embedding.element() != WeightElement::float32, c.halves);
        EXPECT_EQ(model->encoder().layers[0].feedForwardIn.weight.element() !=
                      WeightElement::float32,
                  c.halves);
        // Matrices hold nearly every weight: as stored, they take about half the fp32 bytes.
        const auto fp32Bytes = model->config().parameterCount() * sizeof(float);
        // Holding everything in 16 bits would take 5/10 of the fp32 size; the extra tenth leaves
        // room for weights kept wider. With 1,000,000 parameters the limit is 2,400,000 bytes
        // against 4,000,000 in fp32. The fp32 case must match exactly, so parameterCount() has to
        // agree with the weights held.
        if (c.halves)
            EXPECT_LT(model->weightByteCount(), fp32Bytes * 6 / 10);
        else
            EXPECT_EQ(model->weightByteCount(), fp32Bytes);
    }
}

TEST(ModelLoading, ReadsTheTokenizerFromItsOwnFolderWhenGiven) {
    const auto fixture = test::whisperFixture("english-bf16-80");
    test::TemporaryDirectory root("split");
    test::copyModelFolder(fixture.modelFolder, root / "model");
    std::filesystem::create_directories(root / "tokenizer");
    // The files are moved, not copied, so the model folder alone can no longer supply a tokenizer
    // and the first load below has to fail.
    for (const char* file : {"tokenizer.json", "tokenizer_config.json"})
        std::filesystem::rename(root / "model" / file, root / "tokenizer" / file);

    WhisperEngine engine(EngineOptions{1});
    EXPECT_THROW(engine.load({root / "model", std::nullopt}), WhisperError);
    EXPECT_FALSE(engine.isLoaded());
    // The same engine is used again, which also shows that a refused load does not prevent a later
    // good one.
    engine.load({root / "model", root / "tokenizer"});
    EXPECT_EQ(engine.specialTokens().endOfText, 50256);
}

// One way to break a model folder. The function receives the path of the copy to change, and every
// message part must occur somewhere in the error text, in any order.
struct Damage {
    const char* name;
    std::function<void(const std::filesystem::path& model)> apply;
    std::vector<std::string> messageParts;
};

TEST(ModelLoading, RefusesEveryDamagedFolderWithAMessageNamingTheFault) {
    // All damages start from this fixture, so the sizes in the expected messages, such as 80 mel
    // bins and a width of 64, are its own.
    const auto fixture = test::whisperFixture("multilingual-f32-80");
    // Turns an edit of the JSON into a function on a model folder. The edit is captured by value
    // because the returned lambda outlives this call's parameter.
    const auto config = [](auto edit) {
        return
            [edit](const std::filesystem::path& model) { editJSON(model / "config.json", edit); };
    };
    const auto tokenizer = [](auto edit) {
        return [edit](const std::filesystem::path& model) {
            editJSON(model / "tokenizer.json", edit);
        };
    };
    const auto header = [](auto edit) {
        return [edit](const std::filesystem::path& model) {
            editSafetensorsHeader(model / "model.safetensors", edit);
        };
    };
    // Erasing invalidates the iterator, so the loop returns at once after the first match. The
    // table below captures this lambda by reference, so it must live as long as the damages do.
    const auto removeAddedToken = [](nlohmann::json& json, const std::string& content) {
        auto& added = json["added_tokens"];
        for (auto it = added.begin(); it != added.end(); ++it)
            if ((*it)["content"] == content) {
                added.erase(it);
                return;
            }
    };
    const std::vector<Damage> damages = {
        {"no config",
         [](const auto& model) { std::filesystem::remove(model / "config.json"); },
         {"Missing model file", "config.json"}},
        {"no weights",
         [](const auto& model) { std::filesystem::remove(model / "model.safetensors"); },
         {"Missing model file", "model.safetensors"}},
        {"no tokenizer config",
         [](const auto& model) { std::filesystem::remove(model / "tokenizer_config.json"); },
         {"Missing model file", "tokenizer_config.json"}},
        {"config is not JSON",
         [](const auto& model) { test::writeTextFile(model / "config.json", "{\"d_model\": "); },
         {"config.json", "not a JSON object"}},
        {"config lacks a dimension",
         config([](auto& json) { json.erase("decoder_layers"); }),
         {"missing \"decoder_layers\""}},
        {"absurd width",
         config([](auto& json) { json["d_model"] = 1000000000; }),
         {"\"d_model\" is 1000000000"}},
        {"negative layer count",
         config([](auto& json) { json["encoder_layers"] = -3; }),
         {"\"encoder_layers\" is -3"}},
        {"unknown vocabulary",
         config([](auto& json) { json["vocab_size"] = 50000; }),
         {"config.json", "\"vocab_size\" is 50000", "none of Whisper's vocabularies"}},
        {"odd mel bins",
         config([](auto& json) { json["num_mel_bins"] = 81; }),
         {"\"num_mel_bins\" is 81"}},
        {"scaled token embeddings",
         config([](auto& json) { json["scale_embedding"] = true; }),
         {"\"scale_embedding\" must be false"}},
        {"heads do not divide the width",
         config([](auto& json) { json["decoder_attention_heads"] = 5; }),
         {"not a multiple of \"decoder_attention_heads\""}},
        {"large but plausible dimensions fail on the first tensor, allocating nothing",
         config([](auto& json) {
             // These sizes get past the config's own limits, so the refusal comes from comparing
             // conv1's stored width of 64 with the implied 4096.
             json["d_model"] = 4096;
             json["encoder_layers"] = 64;
             json["encoder_ffn_dim"] = 16384;
         }),
         {"Tensor 'model.encoder.conv1.weight'", "has shape [64, 80, 3]",
          "config.json implies [4096, 80, 3]"}},
        {"tensor shape disagrees with the config",
         config([](auto& json) { json["encoder_ffn_dim"] = 255; }),
         {"Tensor 'model.encoder.layers.0.fc1.weight'", "has shape [256, 64]",
          "implies [255, 64]"}},
        {"tensor missing",
         header([](auto& json) {
             // The entry is copied to another name before the original is erased, so the header
             // still describes those bytes and only the expected name is missing.
             json["model.decoder.layer_norm.gain"] = json["model.decoder.layer_norm.weight"];
             json.erase("model.decoder.layer_norm.weight");
         }),
         {"lacks tensor 'model.decoder.layer_norm.weight'"}},
        {"tensor of an integer dtype",
         header([](auto& json) { json["model.decoder.layers.1.fc2.bias"]["dtype"] = "I32"; }),
         {"Tensor 'model.decoder.layers.1.fc2.bias'", "has dtype I32"}},
        {"weights file cut short",
         [](const auto& model) {
             std::filesystem::resize_file(model / "model.safetensors",
                                          std::filesystem::file_size(model / "model.safetensors") /
                                              2);
         },
         {"model.safetensors", "lies outside the file"}},
        {"tokenizer without start of transcript",
         tokenizer([&](auto& json) { removeAddedToken(json, "<|startoftranscript|>"); }),
         {"special token <|startoftranscript|> is missing"}},
        {"tokenizer with languages out of place",
         tokenizer([](auto& json) {
             // Swaps the two ids instead of changing one, so no id is used twice and the refusal
             // must come from the language order.
             for (auto& token : json["added_tokens"]) {
                 if (token["content"] == "<|en|>")
                     token["id"] = 50260;
                 else if (token["content"] == "<|zh|>")
                     token["id"] = 50259;
             }
         }),
         {"special token <|en|> has id 50260", "places it at 50259"}},
        {"tokenizer without vocabulary",
         tokenizer([](auto& json) { json["model"].erase("vocab"); }),
         {"tokenizer.json", "no \"model\".\"vocab\""}},
        {"front end for other mel bins",
         [](const auto& model) {
             editJSON(model / "preprocessor_config.json",
                      [](auto& json) { json["feature_size"] = 128; });
         },
         {"preprocessor_config.json", "\"feature_size\" must be 80"}},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        // A new copy for each damage keeps faults from piling up and hiding one another.
        test::TemporaryDirectory folder("damaged");
        test::copyModelFolder(fixture.modelFolder, folder.path());
        damage.apply(folder.path());
        WhisperEngine engine(EngineOptions{1});
        try {
            engine.load({folder.path(), std::nullopt});
            ADD_FAILURE() << "loaded";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::modelFiles);
            for (const auto& part : damage.messageParts)
                EXPECT_THAT(error.what(), HasSubstr(part));
        }
        // The engine was new, so a refused load must leave it without any model, not with a
        // half-loaded one.
        EXPECT_FALSE(engine.isLoaded());
    }
}

TEST(ModelLoading, AFailedLoadKeepsThePreviousModel) {
    const auto fixture = test::whisperFixture("english-bf16-80");
    WhisperEngine engine(EngineOptions{1});
    engine.load({fixture.modelFolder, std::nullopt});
    // A folder with no files in it makes the second load fail while the engine already holds a
    // model.
    test::TemporaryDirectory empty("empty");
    EXPECT_THROW(engine.load({empty.path(), std::nullopt}), WhisperError);
    ASSERT_TRUE(engine.isLoaded());
    // Comparing the folder shows that the model still held is the earlier one, which isLoaded()
    // alone would not prove.
    EXPECT_EQ(engine.model()->modelFolder(), fixture.modelFolder);
}

} // namespace
} // namespace sorvel::whisper
