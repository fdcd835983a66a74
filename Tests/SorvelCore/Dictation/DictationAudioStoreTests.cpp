// Where handled dictation takes go: the Trash, or the failed folder beside an error note.
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Dictation/DictationAudioStore.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "Support/ScopedVariable.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

using namespace sorvel;
using sorvel::test::readTextFile;
using sorvel::test::ScopedVariable;
using sorvel::test::TemporaryDirectory;
using sorvel::test::writeTextFile;
namespace fs = std::filesystem;

TEST(DictationAudioStore, PreservingOneNameTwiceNumbersTheSecond) {
    TemporaryDirectory tmp("store");
    // The base folder does not exist yet. preserve has to create it together with its "failed"
    // subfolder.
    const DictationAudioStore store(tmp / "dictation");
    const auto error = SorvelError::modelUnavailable("Could not prepare the speech model. gone");

    writeTextFile(tmp / "take.wav", "first take");
    const auto first = store.preserve(tmp / "take.wav", error);
    // The first take was moved, not copied, so its old name is free for a second file with other
    // contents.
    writeTextFile(tmp / "take.wav", "second take");
    const auto second = store.preserve(tmp / "take.wav", error);

    EXPECT_EQ(first, tmp / "dictation" / "failed" / "take.wav");
    // The number goes before the extension, so the file remains a .wav. The error note then
    // appends its suffix to the whole numbered name, which keeps each note paired with its own
    // take.
    EXPECT_EQ(second, tmp / "dictation" / "failed" / "take-2.wav");
    EXPECT_EQ(readTextFile(*second), "second take");
    EXPECT_FALSE(fs::exists(tmp / "take.wav"));
    EXPECT_EQ(readTextFile(tmp / "dictation" / "failed" / "take-2.wav.error.txt"),
              "modelUnavailable(\"Could not prepare the speech model. gone\")");

    // Any error, in its own text form.
    writeTextFile(tmp / "other.wav", "x");
    // A SorvelError is noted with its case name and quoted message, while another exception
    // contributes just its plain message.
    store.preserve(tmp / "other.wav", std::runtime_error("decoder broke"));
    EXPECT_EQ(readTextFile(tmp / "dictation" / "failed" / "other.wav.error.txt"), "decoder broke");
}

TEST(DictationAudioStore, APreservationThatFailsGivesNoneAndLeavesTheTakeAlone) {
    TemporaryDirectory tmp("store");
    fs::create_directories(tmp / "dictation");
    // A plain file under the folder's name makes creating the folder fail for every user, whereas
    // removed permissions would not stop root.
    writeTextFile(tmp / "dictation" / "failed", "a plain file where the folder should be");
    writeTextFile(tmp / "take.wav", "the take");
    const DictationAudioStore store(tmp / "dictation");
    // The failure is reported as an empty result, not as an exception, and the take must still be
    // readable at its old path.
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
    // Discarding goes straight to the Trash and must not create the recovery folder as a side
    // effect.
    EXPECT_FALSE(fs::exists(tmp / "dictation"));
}

TEST(DictationAudioStore, DefaultBaseIsUnderTheUsersDataFolderAndNotCreated) {
    const auto base = DictationAudioStore::defaultRecoveryBaseDirectory();
    // XDG_DATA_HOME must be set when this test starts, since a path cannot be built from the null
    // pointer getenv returns otherwise.
    EXPECT_EQ(base, fs::path(std::getenv("XDG_DATA_HOME")) / "Sorvel" / "dictation");
    EXPECT_FALSE(fs::exists(*base));

    const std::string home = std::getenv("HOME");
    // With the variable unset, the base falls back to .local/share under the home folder.
    const ScopedVariable data("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(DictationAudioStore::defaultRecoveryBaseDirectory(),
              fs::path(home) / ".local" / "share" / "Sorvel" / "dictation");
}

// Without a data folder the base is the user's private fallback folder, never the shared
// temporary folder (another user could pre-create or watch a folder there); with no cache
// folder either there is no base, and a failed take then simply stays where it is.
TEST(DictationAudioStore, WithoutADataFolderTheBaseIsPrivateAndNeverInTheTemporaryFolder) {
    const TemporaryDirectory temporary("tmpdir");
    // TMPDIR points to an empty folder of the test's own, so anything that strays into it shows up
    // in the emptiness check at the end.
    const ScopedVariable tmpdir("TMPDIR", temporary.path().string());
    const fs::path cache = std::getenv("XDG_CACHE_HOME");
    // HOME has to go as well as XDG_DATA_HOME, or the data folder would still be found under the
    // home folder. XDG_CACHE_HOME stays set and leads to the private fallback.
    const ScopedVariable home("HOME", std::nullopt);
    const ScopedVariable data("XDG_DATA_HOME", std::nullopt);

    const auto base = DictationAudioStore::defaultRecoveryBaseDirectory();
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(*base, cache / "Sorvel" / "tmp" / "Sorvel-dictation");
    // Asking for the fallback base creates it, unlike the ordinary base. Both levels must be
    // closed to other users, and lstat is used because stat would follow a symbolic link and
    // report its target as a folder.
    for (const auto& level : {cache / "Sorvel" / "tmp", *base}) {
        struct stat status {};
        ASSERT_EQ(::lstat(level.c_str(), &status), 0) << level;
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << level;
        EXPECT_EQ(status.st_mode & 0777, 0700u) << level;
    }
    writeTextFile(temporary / "take.wav", "the take");
    const auto kept =
        DictationAudioStore(base).preserve(temporary / "take.wav", std::runtime_error("no model"));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->parent_path(), *base / "failed");

    {
        const ScopedVariable noCache("XDG_CACHE_HOME", std::nullopt);
        EXPECT_EQ(DictationAudioStore::defaultRecoveryBaseDirectory(), std::nullopt);
        writeTextFile(temporary / "take.wav", "the take");
        // Without a base nothing is moved, so the take has to be removed by hand below for the
        // final emptiness check to hold.
        EXPECT_EQ(DictationAudioStore(std::nullopt)
                      .preserve(temporary / "take.wav", std::runtime_error("x")),
                  std::nullopt);
        EXPECT_EQ(readTextFile(temporary / "take.wav"), "the take");
        fs::remove(temporary / "take.wav");
    }
    // A link where a fallback level belongs is refused rather than followed.
    fs::remove_all(*base);
    // The cache variable is set again here because noCache has left its block. The refusal
    // therefore comes from the link, not from a lack of a cache folder.
    fs::create_directory_symlink(temporary.path(), *base);
    EXPECT_EQ(DictationAudioStore::defaultRecoveryBaseDirectory(), std::nullopt);
    // Removes the link itself and leaves the folder it points to in place.
    fs::remove(*base);

    EXPECT_TRUE(fs::is_empty(temporary.path()));
}
