#include "SorvelApp/Support/StoreFolder.hpp"

#include "Support/ScopedVariable.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::ScopedVariable;

// Every fallback folder name, in the order the application builds its stores.
const char* const fallbackNames[] = {"Sorvel-queue", "Sorvel-history", "Sorvel-dictation-history",
                                     "Sorvel-watchfolder-state"};

std::filesystem::path failingDefault() {
    throw std::runtime_error("no Application Support");
}

TEST(StoreFolder, AStoreWhoseDefaultFailsUsesItsPrivateCacheFolder) {
    std::vector<std::string> log;
    const fs::path cache = std::getenv("XDG_CACHE_HOME");
    for (const char* name : fallbackNames) {
        const auto folder = StoreFolder::resolve(failingDefault, name,
                                                 [&](const std::string& l) { log.push_back(l); });
        ASSERT_TRUE(folder.has_value()) << name;
        EXPECT_EQ(*folder, cache / "Sorvel" / "tmp" / name);
        struct stat status {};
        ASSERT_EQ(::stat(folder->c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u) << name;
        ASSERT_EQ(::stat((cache / "Sorvel" / "tmp").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
    EXPECT_TRUE(log.empty());

    // The store's own default wins whenever it resolves.
    EXPECT_EQ(StoreFolder::resolve([] { return fs::path("/data/queue"); }, "Sorvel-queue", nullptr),
              fs::path("/data/queue"));
}

TEST(StoreFolder, ALinkInPlaceOfTheFallbackFolderIsRefused) {
    const fs::path cache = std::getenv("XDG_CACHE_HOME");
    test::TemporaryDirectory elsewhere("elsewhere");
    fs::create_directories(cache / "Sorvel" / "tmp");
    fs::create_directory_symlink(elsewhere.path(), cache / "Sorvel" / "tmp" / "Sorvel-history");
    std::vector<std::string> log;
    EXPECT_EQ(StoreFolder::resolve(failingDefault, "Sorvel-history",
                                   [&](const std::string& l) { log.push_back(l); }),
              std::nullopt);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("Sorvel-history"), std::string::npos) << log[0];
    fs::remove(cache / "Sorvel" / "tmp" / "Sorvel-history");
}

// The stores run with TMPDIR naming a fresh folder of the case's own: whatever an earlier run
// left in the shared /tmp, a store that fell back to "the temporary folder" shows up there.
TEST(StoreFolder, WithoutUsableHomeOrXDGFoldersNothingIsCreatedInTmp) {
    const test::TemporaryDirectory temporary("tmpdir");
    ScopedVariable tmpdir("TMPDIR", temporary.path().string());
    ScopedVariable home("HOME", "relative/home");
    ScopedVariable data("XDG_DATA_HOME", "relative/data");
    ScopedVariable cache("XDG_CACHE_HOME", std::nullopt);

    std::vector<std::string> log;
    for (const char* name : fallbackNames)
        EXPECT_EQ(StoreFolder::resolve(failingDefault, name,
                                       [&](const std::string& l) { log.push_back(l); }),
                  std::nullopt)
            << name;
    EXPECT_EQ(log.size(), 4u); // one line per store
    EXPECT_TRUE(fs::is_empty(temporary.path()));
    EXPECT_FALSE(fs::exists("relative"));
}

} // namespace
} // namespace sorvel
