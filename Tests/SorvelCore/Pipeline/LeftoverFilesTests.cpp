// Leftovers of writes killed midway: only our writers' names, only old enough, never a link.

#include "SessionFixtures.hpp"
#include "SorvelCore/Pipeline/LeftoverFiles.hpp"
#include "SorvelCore/Pipeline/RecoveryCoordinator.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace sorvel;
using namespace sorvel::test;
namespace fs = std::filesystem;

namespace {

const std::string uuid = "0B8E6C0A-52F1-4E8B-9A35-6A1F0C2D7E44";

// A cut-off one second ahead makes files written just now count as old, so the tests need not wait
// or change file times.
fs::file_time_type later() {
    return fs::file_time_type::clock::now() + std::chrono::seconds(1);
}

// Looks at one level only and does not enter subfolders. A set makes the comparison independent of
// the order in which the folder lists its entries.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace

// A name must match in full. The identifier has to be complete and in upper case with nothing
// after it, apart from the one nested suffix, and the earlier form needs a .md name in front. One
// character less, one more, or a .txt name is enough to be refused.
TEST(LeftoverFiles, VaultTemporaryNamesAreOnlyOurWritersOwn) {
    const struct {
        std::string name;
        bool ours;
    } cases[] = {
        {".sorvel-tmp-" + uuid, true},
        {".2026-03-05-1407-a3f9-weekly-sync.md.tmp-" + uuid, true},                 // earlier form
        {".2026-03-05-1407-a3f9-weekly-sync.md.tmp-" + uuid + ".tmp-aB3xY9", true}, // nested
        {".sorvel-tmp-0b8e6c0a-52f1-4e8b-9a35-6a1f0c2d7e44", false},                // not our case
        {".sorvel-tmp-" + uuid.substr(1), false},
        {".sorvel-tmp-" + uuid + "x", false},
        {".obsidian", false},
        {"2026-03-05-1407-a3f9-weekly-sync.md", false},
        {".my-draft.md.tmp-old", false},
        {".notes.txt.tmp-" + uuid, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeftoverFiles::isVaultTemporaryName(c.name), c.ours) << c.name;

    // This form is a dot, the target's own name, ".tmp-" and exactly six letters or digits.
    // "Ab12C" is one short, "Ab12C-" has six characters but one is a hyphen, and a temporary file
    // of notes.md does not belong to manifest.json.
    EXPECT_TRUE(
        LeftoverFiles::isAtomicWriteTemporaryName(".manifest.json.tmp-Ab12Cd", "manifest.json"));
    EXPECT_FALSE(
        LeftoverFiles::isAtomicWriteTemporaryName(".manifest.json.tmp-Ab12C", "manifest.json"));
    EXPECT_FALSE(
        LeftoverFiles::isAtomicWriteTemporaryName(".manifest.json.tmp-Ab12C-", "manifest.json"));
    EXPECT_FALSE(
        LeftoverFiles::isAtomicWriteTemporaryName(".notes.md.tmp-Ab12Cd", "manifest.json"));
    // This form does not contain the target's name, so it matches for any target, here "x". Seven
    // characters at the end are again too many.
    EXPECT_TRUE(LeftoverFiles::isAtomicWriteTemporaryName(".sorvel-atomic-Ab12Cd", "x"));
    EXPECT_FALSE(LeftoverFiles::isAtomicWriteTemporaryName(".sorvel-atomic-Ab12Cd7", "x"));
}

TEST(LeftoverFiles, RemovesOldLeftoversAndNothingElse) {
    TemporaryDirectory tmp("leftovers");
    const auto vault = tmp / "vault";
    const auto session = tmp / "session";
    fs::create_directories(vault);
    fs::create_directories(session / "failed");
    // Each place has its own forms: vault names in the vault, atomic-write names in the session
    // folder and in its failed/ subfolder.
    const std::vector<fs::path> leftovers{
        vault / (".sorvel-tmp-" + uuid),
        vault / (".2026-03-05-1407-a3f9-x.md.tmp-" + uuid),
        session / ".manifest.json.tmp-Zz9Yy8",
        session / ".sorvel-atomic-Zz9Yy8",
        session / "failed" / ".mic.caf.error.txt.tmp-Qq1Ww2",
        session / "failed" / ".sorvel-atomic-Qq1Ww2",
    };
    // These include near misses, such as a hidden settings file and notes.md.writing, which is an
    // unfinished file too but not one this cleanup may take.
    const std::vector<fs::path> kept{
        vault / "2026-03-05-1407-a3f9-x.md", vault / ".obsidian-settings",
        session / "manifest.json",           session / "mic.caf",
        session / "notes.md.writing",        session / "failed" / "mic.caf.error.txt",
        session / "failed" / "mic.caf",
    };
    for (const auto& file : leftovers)
        writeTextFile(file, "the whole note text");
    for (const auto& file : kept)
        writeTextFile(file, "keep");
    // A link under our name is not ours to remove, nor is a folder.
    fs::create_symlink(kept[0], vault / (".sorvel-tmp-" + std::string(8, 'A') + uuid.substr(8)));
    // Swapping the first eight characters for A or B keeps a valid identifier, because both are
    // hexadecimal digits. The name alone would match, so only the kind of entry protects the link
    // and the folder.
    fs::create_directory(vault / (".sorvel-tmp-" + std::string(8, 'B') + uuid.substr(8)));

    // Files of a write that may still be running (newer than the cut-off) stay.
    const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // With the cut-off an hour back, every file here is too new, even those with matching names.
    EXPECT_TRUE(LeftoverFiles::removeFromVault(vault, earlier).empty());
    EXPECT_TRUE(LeftoverFiles::removeFromSessionFolder(session, earlier).empty());

    auto removed = LeftoverFiles::removeFromVault(vault, later());
    const auto fromSession = LeftoverFiles::removeFromSessionFolder(session, later());
    removed.insert(removed.end(), fromSession.begin(), fromSession.end());
    // Compared as sets, since the order of removal is not promised. This catches a leftover that
    // was missed as well as a file that was removed wrongly.
    EXPECT_EQ(std::set<fs::path>(removed.begin(), removed.end()),
              std::set<fs::path>(leftovers.begin(), leftovers.end()));
    for (const auto& file : kept)
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(namesIn(vault).size(), 4u); // the note, the settings file, the link, the folder

    // A failed/ that is a link is not entered.
    fs::remove_all(session / "failed");
    const auto outside = tmp / "outside";
    fs::create_directories(outside);
    writeTextFile(outside / ".mic.caf.error.txt.tmp-Qq1Ww2", "not ours to reach");
    fs::create_directory_symlink(outside, session / "failed");
    // The file outside matches by name and by age, so it survives only because the link is not
    // followed.
    EXPECT_TRUE(LeftoverFiles::removeFromSessionFolder(session, later()).empty());
    EXPECT_TRUE(fs::exists(outside / ".mic.caf.error.txt.tmp-Qq1Ww2"));
}

TEST(LeftoverFiles, OrphanTrashInfoOfSessionFilesIsRemoved) {
    TemporaryDirectory tmp("leftovers");
    const auto trash = tmp / "Trash";
    // The space in the name is deliberate: the trash entries write it as %20, so a path matches
    // only after decoding.
    const auto recordings = tmp / "rec ordings";
    fs::create_directories(trash / "info");
    fs::create_directories(trash / "files");
    // Writes just the info half of a trashed item. Unless a test also puts the item itself into
    // files/, the entry is an orphan.
    const auto info = [&](const std::string& name, const std::string& path) {
        writeTextFile(trash / "info" / (name + ".trashinfo"),
                      "[Trash Info]\nPath=" + path + "\nDeletionDate=2026-03-05T14:07:00\n");
    };
    const std::string encodedRoot = (tmp / "rec%20ordings").string();
    info("mic.caf", encodedRoot + "/2026-03-05-1407-c0de/mic.caf");       // orphan of ours
    info("system.caf", encodedRoot + "/2026-03-05-1407-c0de/system.caf"); // its item is there
    writeTextFile(trash / "files" / "system.caf", "audio");
    info("holiday.jpg", "/home/someone/holiday.jpg");             // not ours
    // The text begins with the recordings folder, so a plain prefix comparison would accept it.
    // The .. has to be resolved before the path is judged.
    info("sneaky.caf", encodedRoot + "/../elsewhere/sneaky.caf"); // leaves the folder

    const auto removed = LeftoverFiles::removeOrphanTrashInfo(trash, recordings, later());
    EXPECT_EQ(removed, std::vector<fs::path>{trash / "info" / "mic.caf.trashinfo"});
    // The photo's entry is an orphan as well, so a missing item is not enough: the original path
    // must also lie inside the recordings folder.
    EXPECT_EQ(namesIn(trash / "info"),
              (std::set<std::string>{"system.caf.trashinfo", "holiday.jpg.trashinfo",
                                     "sneaky.caf.trashinfo"}));
}

TEST(LeftoverFiles, TheCleanupPassRemovesThemAndSaysSo) {
    SessionBench bench;
    const auto dir = bench.session("c0de", 1772719629.0, 1, 1, SessionStatus::cleanupPending);
    writeTextFile(dir / ".manifest.json.tmp-Zz9Yy8", "{}");
    writeTextFile(bench.vault / (".sorvel-tmp-" + uuid), "the whole note text");
    std::vector<std::string> lines;
    // The log function refers to lines, which therefore has to live as long as the coordinator is
    // used.
    const RecoveryCoordinator recovery(
        bench.store,
        makeRunner(std::make_shared<RecordingTranscriber>(std::vector<TranscriptSegment>{})),
        [&](const std::string& line) { lines.push_back(line); });

    // By default only files older than this process count: these are not.
    recovery.runCleanupOnlyPass({.vaultFolder = bench.vault});
    EXPECT_TRUE(fs::exists(bench.vault / (".sorvel-tmp-" + uuid)));

    writeTextFile(dir / ".manifest.json.tmp-Aa1Bb2", "{}");
    // The explicit cut-off replaces the default, so the same files that were too new a moment ago
    // are now removed, from the vault and the session folder in one pass.
    recovery.runCleanupOnlyPass({.vaultFolder = bench.vault, .leftoversOlderThan = later()});
    EXPECT_TRUE(namesIn(bench.vault).empty());
    EXPECT_FALSE(fs::exists(dir / ".manifest.json.tmp-Aa1Bb2"));
    // The whole line is compared, with its prefix, full path and closing dot, so any change to the
    // wording has to be made here too.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[RecoveryCoordinator] Removed leftover temporary file " +
                            (bench.vault / (".sorvel-tmp-" + uuid)).string() + "."),
              lines.end());
}
