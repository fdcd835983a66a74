// Where handled dictation takes go: the Trash, or the failed folder beside an error note.
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Dictation/DictationAudioStore.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace sorvel;
using sorvel::test::readTextFile;
using sorvel::test::TemporaryDirectory;
using sorvel::test::writeTextFile;
namespace fs = std::filesystem;

TEST(DictationAudioStore, PreservingOneNameTwiceNumbersTheSecond) {
    TemporaryDirectory tmp("store");
    const DictationAudioStore store(tmp / "dictation");
    const auto error = SorvelError::modelUnavailable("Could not prepare the speech model. gone");

    writeTextFile(tmp / "take.wav", "first take");
    const auto first = store.preserve(tmp / "take.wav", error);
    writeTextFile(tmp / "take.wav", "second take");
    const auto second = store.preserve(tmp / "take.wav", error);

    EXPECT_EQ(first, tmp / "dictation" / "failed" / "take.wav");
    EXPECT_EQ(second, tmp / "dictation" / "failed" / "take-2.wav");
    EXPECT_EQ(readTextFile(*second), "second take");
    EXPECT_FALSE(fs::exists(tmp / "take.wav"));
    EXPECT_EQ(readTextFile(tmp / "dictation" / "failed" / "take-2.wav.error.txt"),
              "modelUnavailable(\"Could not prepare the speech model. gone\")");

    // Any error, in its own text form.
    writeTextFile(tmp / "other.wav", "x");
    store.preserve(tmp / "other.wav", std::runtime_error("decoder broke"));
    EXPECT_EQ(readTextFile(tmp / "dictation" / "failed" / "other.wav.error.txt"), "decoder broke");
}

TEST(DictationAudioStore, APreservationThatFailsGivesNoneAndLeavesTheTakeAlone) {
    TemporaryDirectory tmp("store");
    fs::create_directories(tmp / "dictation");
    writeTextFile(tmp / "dictation" / "failed", "a plain file where the folder should be");
    writeTextFile(tmp / "take.wav", "the take");
    const DictationAudioStore store(tmp / "dictation");
    EXPECT_EQ(store.preserve(tmp / "take.wav", std::runtime_error("x")), std::nullopt);
    EXPECT_EQ(readTextFile(tmp / "take.wav"), "the take");
    EXPECT_EQ(store.preserve(tmp / "missing.wav", std::runtime_error("x")), std::nullopt);
}

TEST(DictationAudioStore, DiscardMovesToTheTrashAndSwallowsFailures) {
    TemporaryDirectory tmp("store");
    writeTextFile(tmp / "take.wav", "the take");
    const DictationAudioStore store(tmp / "dictation");
    store.discard(tmp / "take.wav");
    EXPECT_FALSE(fs::exists(tmp / "take.wav"));
    EXPECT_TRUE(fs::exists(*XDGPaths::dataHome() / "Trash" / "files" / "take.wav"));
    store.discard(tmp / "never-was.wav"); // no error reaches the caller
    EXPECT_FALSE(fs::exists(tmp / "dictation"));
}

TEST(DictationAudioStore, DefaultBaseIsUnderTheUsersDataFolderAndNotCreated) {
    const auto base = DictationAudioStore::defaultRecoveryBaseDirectory();
    EXPECT_EQ(base, fs::path(std::getenv("XDG_DATA_HOME")) / "Sorvel" / "dictation");
    EXPECT_FALSE(fs::exists(base));

    const std::string home = std::getenv("HOME");
    const std::string data = std::getenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(DictationAudioStore::defaultRecoveryBaseDirectory(),
              fs::path(home) / ".local" / "share" / "Sorvel" / "dictation");
    unsetenv("HOME");
    EXPECT_EQ(DictationAudioStore::defaultRecoveryBaseDirectory(),
              fs::temp_directory_path() / "Sorvel" / "dictation");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
}
