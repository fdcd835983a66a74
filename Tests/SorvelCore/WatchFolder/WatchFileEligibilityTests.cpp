/*
 * Checks two questions about a watched folder: which of its entries may be imported, and whether
 * two readings of a file's attributes show it at rest. The eligibility tests put real files, links
 * and folders into a temporary directory and pass each path, with the failed folder and the
 * ledger, to one predicate. The stability tests start from hand-made snapshots and an injected
 * attribute source, then go on to real files that are touched or appended to.
 */
#include "SorvelCore/WatchFolder/FileStability.hpp"
#include "SorvelCore/WatchFolder/WatchFileEligibility.hpp"
#include "WatchFolderTestSupport.hpp"

#include <gtest/gtest.h>

using namespace sorvel;
using namespace sorvel::test;

namespace {

// Member order matters: `watch`, `ledger` and `failed` are initialized from members above them,
// and `tmp` is destroyed last, so the directory outlives the ledger kept in it.
struct EligibilityFixture : ::testing::Test {
    TemporaryDirectory tmp{"eligibility"};
    std::filesystem::path watch = tmp / "Watch";
    WatchFolderLedger ledger{tmp / "records"};
    std::filesystem::path failed = WatchFileEligibility::failedFolderPath(watch);

    void SetUp() override { std::filesystem::create_directories(watch / "failed"); }

    bool eligible(const std::filesystem::path& entry) const {
        return WatchFileEligibility::isEligibleCandidate(entry, failed, ledger);
    }
};

} // namespace

TEST_F(EligibilityFixture, FailedFolderPathIsNormalizedWithoutTrailingSlash) {
    EXPECT_EQ(WatchFileEligibility::failedFolderPath(tmp / "Watch/"), watch / "failed");
    // Path equality compares element by element without consulting the disk, so a leftover `.`,
    // `..` or trailing slash would fail here. `x` is never created, so the result may not depend
    // on it existing.
    EXPECT_EQ(WatchFileEligibility::failedFolderPath(tmp / "x" / ".." / "Watch" / "."),
              watch / "failed");
}

TEST_F(EligibilityFixture, NamesAndKindsOfEntries) {
    std::filesystem::create_directories(watch / "sub");
    // The name alone would pass as audio, so only a check of the entry's type can turn this folder
    // down.
    std::filesystem::create_directories(watch / "folder.m4a");
    writeTextFile(tmp / "target.wav", "x");
    std::filesystem::create_symlink(tmp / "target.wav", watch / "link.wav");
    std::filesystem::create_symlink(tmp / "missing.wav", watch / "dangling.wav");
    std::filesystem::create_directory_symlink(watch / "sub", watch / "dirlink.mp3");

    // The last extension decides, in either case: `archive.tar.m4a` passes while `Team
    // sync.m4a.download` does not. A leading dot rules a name out despite its extension, and a
    // bare `m4a` has no extension at all. The byte 0xff never occurs in valid UTF-8, so such a
    // name has to get through without being decoded.
    const std::vector<std::pair<std::string, bool>> files{
        {"Team sync.M4A", true},
        {"memo.Opus", true},
        {"a.mp3", true},
        {"b.wav", true},
        {"c.aac", true},
        {"d.ogg", true},
        {"archive.tar.m4a", true},
        {"Team sync.m4a.download", false},
        {"clip.part", false},
        {"clip.m4a.tmp", false},
        {"Recording.icloud", false},
        {"notes.txt", false},
        {".Team sync.m4a", false},
        {".DS_Store", false},
        {"Voice 12.mp3.error.txt", false},
        {"noextension", false},
        {"memo.", false},
        {"memo.m4a.PART", false}, // extension PART is not audio either
        {"memo.flac", false},
        {"m4a", false},
        {"bad \xff name.ogg", true},
    };
    for (const auto& [name, expected] : files) {
        if (!std::filesystem::exists(watch / name))
            writeTextFile(watch / name, "audio");
        EXPECT_EQ(eligible(watch / name), expected) << name;
    }
    // Here the kind of entry decides, not its name: a link counts as what it points to, so one to
    // a regular file passes while one to a folder or to nothing fails. The last three are
    // spellings of the same failed folder.
    const std::vector<std::pair<std::filesystem::path, bool>> others{
        {watch / "link.wav", true},           {watch / "dangling.wav", false},
        {watch / "dirlink.mp3", false},       {watch / "folder.m4a", false},
        {watch / "never-created.m4a", false}, {watch / "failed", false},
        {watch / "failed/", false},           {watch / "." / "failed", false},
    };
    for (const auto& [path, expected] : others)
        EXPECT_EQ(eligible(path), expected) << path;
}

TEST_F(EligibilityFixture, NothingInsideTheFailedFolderIsEligible) {
    writeTextFile(watch / "failed" / "Voice 12.mp3", "audio");
    EXPECT_FALSE(eligible(watch / "failed" / "Voice 12.mp3"));
    // The detour through `sub/..` names the same file as above and must not make it look as if it
    // were outside the failed folder.
    EXPECT_FALSE(eligible(watch / "sub" / ".." / "failed" / "Voice 12.mp3"));
    // A sibling whose name merely begins with "failed" is an ordinary file.
    writeTextFile(watch / "failed take.mp3", "audio");
    EXPECT_TRUE(eligible(watch / "failed take.mp3"));
}

TEST_F(EligibilityFixture, FinishedFilesAreEligibleAgainOnlyWhenReplaced) {
    const auto file = watch / "Standup.m4a";
    writeTextFile(file, "recording one");
    // A fixed time in the past makes the later rewrite differ in modification time as well as in
    // size, 13 bytes against 21.
    setModificationTime(file, 1700000000);
    ledger.recordDiscovered(file);
    EXPECT_TRUE(eligible(file)); // discovered is not finished

    ledger.markDone(file);
    EXPECT_FALSE(eligible(file)); // done, left unchanged

    writeTextFile(file, "recording two, longer");
    EXPECT_TRUE(eligible(file)); // another recording under the same name

    // The new content is recorded before it is marked as failed, so the failure belongs to the
    // 21-byte file now on disk.
    ledger.recordDiscovered(file);
    ledger.markFailed(file, "no speech");
    EXPECT_FALSE(eligible(file));
}

TEST(FileStability, ComparesPresentSnapshotsExactly) {
    const FileSnapshot a{.sizeBytes = 10, .mtime = {.tv_sec = 5, .tv_nsec = 1}};
    // `b` and `c` each differ from `a` in a single field, by one nanosecond or one byte, so each
    // comparison tests that field alone.
    auto b = a;
    b.mtime.tv_nsec = 2;
    auto c = a;
    c.sizeBytes = 11;
    EXPECT_TRUE(FileStability::isStable(a, a));
    EXPECT_FALSE(FileStability::isStable(a, b));
    EXPECT_FALSE(FileStability::isStable(a, c));
    EXPECT_FALSE(FileStability::isStable(std::nullopt, a));
    EXPECT_FALSE(FileStability::isStable(a, std::nullopt));
    // Two empty optionals compare equal in C++, so a plain `==` would call a file that is missing
    // both times stable.
    EXPECT_FALSE(FileStability::isStable(std::nullopt, std::nullopt));
}

TEST(FileStability, SnapshotAsksTheGivenSource) {
    std::vector<std::filesystem::path> asked;
    const FileSnapshot scripted{.sizeBytes = 3, .mtime = {.tv_sec = 9, .tv_nsec = 0}};
    // The path need not exist, because the lambda answers in place of the file system. `asked`
    // then proves it was called exactly once, with the path unchanged.
    const auto result = FileStability::snapshot("/x/y.m4a", [&](const std::filesystem::path& p) {
        asked.push_back(p);
        return std::optional(scripted);
    });
    EXPECT_EQ(result, scripted);
    EXPECT_EQ(asked, std::vector<std::filesystem::path>{"/x/y.m4a"});
}

TEST(FileStability, LiveAttributesReadSizeAndNanosecondTime) {
    TemporaryDirectory tmp("stability");
    const auto file = tmp / "memo.m4a";
    writeTextFile(file, "12345");
    // All nine digits matter: a time cut to microseconds would read back as 123456000.
    setModificationTime(file, 1700000000, 123456789);
    const auto snap = FileStability::liveAttributes(file);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->sizeBytes, 5);
    EXPECT_EQ(snap->mtime.tv_sec, 1700000000);
    EXPECT_EQ(snap->mtime.tv_nsec, 123456789);
    EXPECT_TRUE(FileStability::isStable(snap, FileStability::liveAttributes(file)));

    EXPECT_FALSE(FileStability::liveAttributes(tmp / "missing.m4a"));
    // The link itself exists, so an empty result shows that attributes are read from its target.
    std::filesystem::create_symlink(tmp / "missing.m4a", tmp / "dangling.m4a");
    EXPECT_FALSE(FileStability::liveAttributes(tmp / "dangling.m4a"));
}

TEST(FileStability, TouchingTheTimeAloneMakesAFileUnstable) {
    TemporaryDirectory tmp("stability");
    const auto file = tmp / "memo.m4a";
    writeTextFile(file, "12345");
    setModificationTime(file, 1700000000, 1);
    const auto first = FileStability::liveAttributes(file);
    // Moves the time from 1 to 2 nanoseconds past the same second and leaves the five bytes alone,
    // so only the nanosecond field can tell the readings apart.
    ASSERT_EQ(
        runCommand("touch -m -d @1700000000.000000002 " + shellQuoted(file.string())).exitCode, 0);
    const auto second = FileStability::liveAttributes(file);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->sizeBytes, second->sizeBytes);
    EXPECT_FALSE(FileStability::isStable(first, second));

    ASSERT_EQ(runCommand("touch -m " + shellQuoted(file.string())).exitCode, 0);
    EXPECT_FALSE(FileStability::isStable(second, FileStability::liveAttributes(file)));
}

TEST(FileStability, FileBeingAppendedToIsUnstable) {
    TemporaryDirectory tmp("stability");
    const auto file = tmp / "memo.m4a";
    writeTextFile(file, "");
    ChildProcess writer("while :; do printf x >> " + shellQuoted(file.string()) +
                        "; sleep 0.3; done");
    // Waiting for the first byte makes sure the writer is running before the first reading is
    // taken.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::file_size(file) >= 1; }));
    const auto first = FileStability::liveAttributes(file);
    ASSERT_TRUE(first);
    // The next append, whenever the writer gets to it.
    ASSERT_TRUE(waitUntil([&] {
        // Waits for growth rather than for a set time: if the first reading saw 1 byte, this holds
        // from 2 on, however slowly the writer runs.
        return std::filesystem::file_size(file) > static_cast<std::uintmax_t>(first->sizeBytes);
    }));
    EXPECT_FALSE(FileStability::isStable(first, FileStability::liveAttributes(file)));
}
