/*
 * Pins down the names of the speech models, the folders they are looked up in, and what makes one
 * ready to use. Names are compared with literal tables, because they also form folder names on
 * disk. Readiness joins two separate checks, a complete model folder and a tokenizer pair in one
 * of three places, and the tests build these on disk piece by piece. Some tests use a temporary
 * base folder; others use the default folders and therefore read or change the process
 * environment.
 */
#include "ModelTestSupport.hpp"

#include "SorvelCore/Transcriber/ModelManager.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unordered_set>

using namespace sorvel;
using namespace sorvel::test;
using namespace sorvel::modeltest;
namespace fs = std::filesystem;

TEST(ModelCatalogue, VariantAndSelectionNamesMatchExactly) {
    // The order of the rows matters, since allCases() is compared with them index by index.
    const std::vector<std::pair<WhisperModel, std::string>> variants{
        {WhisperModel::production, "large-v3-v20240930_626MB"},
        {WhisperModel::tiny, "tiny"},
        {WhisperModel::base, "base"},
        {WhisperModel::small, "small"},
        {WhisperModel::turbo, "large-v3-v20240930_turbo_632MB"},
    };
    ASSERT_EQ(WhisperModel::allCases().size(), variants.size());
    for (size_t i = 0; i < variants.size(); ++i) {
        EXPECT_EQ(WhisperModel::allCases()[i], variants[i].first);
        EXPECT_EQ(variants[i].first.rawValue(), variants[i].second);
        EXPECT_EQ(WhisperModel::fromRawValue(variants[i].second), variants[i].first);
        // The hash is that of the raw name. The standard gives equal hashes to strings and string
        // views with the same characters, so the hash of the std::string's view is a fair
        // expectation.
        EXPECT_EQ(std::hash<WhisperModel>{}(variants[i].first),
                  std::hash<std::string_view>{}(variants[i].second));
    }
    // "production" and "turbo" are names used in code, not raw values, so they fail here. Letter
    // case and surrounding spaces are not forgiven either.
    for (const char* notAVariant : {"Tiny", "TINY", " tiny", "", "production", "turbo"})
        EXPECT_FALSE(WhisperModel::fromRawValue(notAVariant)) << notAVariant;

    // The order of the selection names is checked too, and turbo is not among them.
    EXPECT_EQ(std::vector<std::string_view>(WhisperModel::selectionNames().begin(),
                                            WhisperModel::selectionNames().end()),
              (std::vector<std::string_view>{"production", "base", "small", "tiny"}));
    EXPECT_EQ(WhisperModel::fromSelectionName("production"), WhisperModel::production);
    EXPECT_EQ(WhisperModel::fromSelectionName("small"), WhisperModel::small);
    // The two vocabularies stay apart: a raw variant name is no selection name, even though
    // production can be selected under its short name.
    for (const char* notASelection : {"turbo", "large-v3-v20240930_626MB", "Production", ""})
        EXPECT_FALSE(WhisperModel::fromSelectionName(notASelection)) << notASelection;

    EXPECT_EQ(WhisperModel::defaultModel, WhisperModel::production);
    EXPECT_EQ(WhisperModel::dictationModel, WhisperModel::turbo);
    EXPECT_NE(WhisperModel::production, WhisperModel::turbo);
    const std::unordered_set<WhisperModel> distinct(WhisperModel::allCases().begin(),
                                                    WhisperModel::allCases().end());
    // A set drops duplicates, so five entries show that equality keeps the models apart.
    EXPECT_EQ(distinct.size(), 5u);
}

TEST(ModelCatalogue, EnvironmentOverrideAcceptsOnlyVariantNames) {
    const std::string key(WhisperModel::environmentOverrideKey);
    EXPECT_EQ(key, "SORVEL_TEST_MODEL");
    // Anything that is not a raw variant name falls back to production. The "turbo" row shows it
    // best: the short name gives production, while the full variant name further down gives turbo.
    const std::vector<std::pair<std::optional<std::string>, WhisperModel>> cases{
        {"small", WhisperModel::small},
        {"tiny", WhisperModel::tiny},
        {"base", WhisperModel::base},
        {"production", WhisperModel::production},
        {"turbo", WhisperModel::production},
        {"Small", WhisperModel::production},
        {"", WhisperModel::production},
        {"large-v3-v20240930_turbo_632MB", WhisperModel::turbo},
        {"large-v3-v20240930_626MB", WhisperModel::production},
        {std::nullopt, WhisperModel::production},
    };
    for (const auto& [value, expected] : cases) {
        // The environment is passed in as a map, so these cases leave the process's own variables
        // alone.
        std::map<std::string, std::string> environment{{"PATH", "/usr/bin"}};
        // An unset variable and an empty one are separate cases, so the key is added only when the
        // case has a value.
        if (value)
            environment[key] = *value;
        EXPECT_EQ(WhisperModel::resolved(environment), expected) << value.value_or("<unset>");
    }
    // Another variable holding a variant name changes nothing.
    EXPECT_EQ(WhisperModel::resolved({{"SORVEL_MODEL", "tiny"}}), WhisperModel::production);
}

TEST(ModelCatalogue, FoldersFollowTheRepositoryLayoutAndTouchNothing) {
    const fs::path base = "/nonexistent/base";
    // production and turbo share one repository folder and differ only in the last part, so their
    // downloads sit side by side without mixing.
    const std::vector<std::pair<WhisperModel, std::string>> expected{
        {WhisperModel::tiny, "models/openai/whisper-tiny/openai_whisper-tiny"},
        {WhisperModel::base, "models/openai/whisper-base/openai_whisper-base"},
        {WhisperModel::small, "models/openai/whisper-small/openai_whisper-small"},
        {WhisperModel::production,
         "models/openai/whisper-large-v3-turbo/openai_whisper-large-v3-v20240930_626MB"},
        {WhisperModel::turbo,
         "models/openai/whisper-large-v3-turbo/openai_whisper-large-v3-v20240930_turbo_632MB"},
    };
    for (const auto& [model, relative] : expected)
        EXPECT_EQ(ModelManager::expectedModelFolder(model, base), base / relative);
    // Working out a path must not create it; asking for the default base folder below does.
    EXPECT_FALSE(fs::exists("/nonexistent"));

    // The base folder is the data home's Sorvel/models, made on every read.
    const fs::path dataHome = std::getenv("XDG_DATA_HOME");
    const auto folder = ModelManager::modelFolderURL();
    EXPECT_EQ(folder, dataHome / "Sorvel" / "models");
    EXPECT_TRUE(fs::is_directory(folder));
    // The folder is removed again so that the next check can show isReady creating it by itself,
    // even though its answer is false.
    fs::remove_all(dataHome / "Sorvel");
    EXPECT_FALSE(ModelManager::isReady(WhisperModel::small));
    EXPECT_TRUE(fs::is_directory(folder)) << "isReady brings the base folder into existence";

    EXPECT_EQ(ModelManager::defaultHubCacheFolder(),
              fs::path(std::getenv("XDG_DOCUMENTS_DIR")) / "huggingface");
}

TEST(ModelCatalogue, CompletenessNeedsWeightsAndConfigurationByExistenceOnly) {
    TemporaryDirectory dir("complete");
    // One folder to build: the files and subfolders to put in it, and whether it should then count
    // as complete.
    struct Case {
        std::string name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        bool complete;
    };
    const std::vector<Case> cases{
        {"empty", {}, {}, false},
        {"config only", {"config.json"}, {}, false},
        {"weights only", {"model.safetensors"}, {}, false},
        {"everything but config",
         {"model.safetensors", "tokenizer.json", "tokenizer_config.json"},
         {},
         false},
        {"weights and config", {"model.safetensors", "config.json"}, {}, true},
        {"empty files count", {"model.safetensors", "config.json"}, {}, true},
        {"a folder named like the weights counts", {"config.json"}, {"model.safetensors"}, true},
    };
    for (const auto& c : cases) {
        const auto folder = dir / c.name;
        fs::create_directories(folder);
        // Files are written empty, so a case that counts as complete shows that content and size
        // are not looked at.
        for (const auto& file : c.files)
            writeTextFile(folder / file, "");
        for (const auto& sub : c.folders)
            fs::create_directories(folder / sub);
        EXPECT_EQ(ModelManager::isModelComplete(folder), c.complete) << c.name;
    }
    // A folder that does not exist is simply incomplete, not an error.
    EXPECT_FALSE(ModelManager::isModelComplete(dir / "missing"));
}

TEST(ModelCatalogue, TokenizerIsSearchedInThreePlacesAsAPair) {
    TemporaryDirectory dir("tokenizer");
    const auto base = dir / "base";
    const auto hub = dir / "hub";
    // Adds files to a folder and creates it when needed. Calling it again for the same folder
    // keeps what is there, which is how a pair is completed in steps below.
    const auto place = [](const fs::path& folder, std::initializer_list<const char*> files) {
        fs::create_directories(folder);
        for (const char* file : files)
            writeTextFile(folder / file, "{}");
    };

    // Only in the hub cache.
    const auto small = ModelManager::expectedModelFolder(WhisperModel::small, base);
    place(hub / "models/openai/whisper-small", {"tokenizer.json", "tokenizer_config.json"});
    EXPECT_TRUE(ModelManager::isTokenizerAvailableLocally(WhisperModel::small, small, hub));
    // The files are still on disk, but with no hub folder given that place is not searched, and
    // the other two hold nothing.
    EXPECT_FALSE(
        ModelManager::isTokenizerAvailableLocally(WhisperModel::small, small, std::nullopt));

    // Split between the model folder and model folder / R: neither place has the pair.
    const auto tiny = ModelManager::expectedModelFolder(WhisperModel::tiny, base);
    place(tiny, {"tokenizer.json"});
    place(tiny / "models/openai/whisper-tiny", {"tokenizer_config.json"});
    EXPECT_FALSE(ModelManager::isTokenizerAvailableLocally(WhisperModel::tiny, tiny, hub));
    // This completes the pair in the nested folder. The model folder itself still has only
    // tokenizer.json, so the match comes from the nested place alone.
    place(tiny / "models/openai/whisper-tiny", {"tokenizer.json"});
    EXPECT_TRUE(ModelManager::isTokenizerAvailableLocally(WhisperModel::tiny, tiny, hub));

    // production and turbo share the large-v3 tokenizer repository.
    const auto production = ModelManager::expectedModelFolder(WhisperModel::production, base);
    const auto turbo = ModelManager::expectedModelFolder(WhisperModel::turbo, base);
    EXPECT_FALSE(ModelManager::isTokenizerAvailableLocally(WhisperModel::turbo, turbo, hub));
    // Note the folder name: the tokenizer is looked up under whisper-large-v3, while the weights
    // of both models live under whisper-large-v3-turbo.
    place(hub / "models/openai/whisper-large-v3", {"tokenizer.json", "tokenizer_config.json"});
    EXPECT_TRUE(ModelManager::isTokenizerAvailableLocally(WhisperModel::turbo, turbo, hub));
    EXPECT_TRUE(
        ModelManager::isTokenizerAvailableLocally(WhisperModel::production, production, hub));
    // The tokenizer of another repository does not serve a model.
    EXPECT_FALSE(ModelManager::isTokenizerAvailableLocally(WhisperModel::base, base / "b", hub));

    // Ready = complete and tokenizer found.
    writeCheckpoint(ModelManager::expectedModelFolder(WhisperModel::base, base), 16);
    // No hub folder is passed, so the tokenizer has to come from what writeCheckpoint put into the
    // model folder. Removing tokenizer.json next is enough to undo readiness.
    EXPECT_TRUE(ModelManager::isReady(WhisperModel::base, base, std::nullopt));
    fs::remove(ModelManager::expectedModelFolder(WhisperModel::base, base) / "tokenizer.json");
    EXPECT_FALSE(ModelManager::isReady(WhisperModel::base, base, std::nullopt));
    // The hub still holds the tokenizer for small from the start of this test, but its model
    // folder has no weights or configuration.
    EXPECT_FALSE(ModelManager::isReady(WhisperModel::small, base, hub)) << "tokenizer only";
}

TEST(ModelCatalogue, ReadinessInTheDefaultFolders) {
    // This needs a data home without a tiny model in it; the checkpoint written next is what turns
    // the answer.
    EXPECT_FALSE(ModelManager::isReady(WhisperModel::tiny));
    writeCheckpoint(
        ModelManager::expectedModelFolder(WhisperModel::tiny, ModelManager::modelFolderURL()), 16);
    EXPECT_TRUE(ModelManager::isReady(WhisperModel::tiny));
    EXPECT_FALSE(ModelManager::isReady(WhisperModel::turbo));

    // Without any data folder the answer is "not ready", never a failure.
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // The same model was ready a moment ago. isReady turns the missing data folder into false,
    // while modelFolderURL, asked directly, throws.
    EXPECT_FALSE(ModelManager::isReady(WhisperModel::tiny));
    EXPECT_THROW(ModelManager::modelFolderURL(), std::system_error);
}
