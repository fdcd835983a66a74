/*
 * Checks how meeting notes are stored and read back in a session folder, using real files. A
 * snapshot passes through notes.md.writing and notes.md.ready before it becomes notes.md, so most
 * tests plant one of these files, or a folder in its place, to stand for a save that stopped or
 * fails at that step. Reading can also finish a save, since it promotes a ready file that is not
 * older than the notes. The throwing and the quiet way of loading are both covered, and the last
 * test runs a reader thread against a writer.
 */
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Notes/SessionNotes.hpp"
#include "Support/ComponentLog.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <utime.h>

using namespace sorvel;
using sorvel::test::readTextFile;
using sorvel::test::TemporaryDirectory;
using sorvel::test::writeTextFile;

namespace {
// Sets the access and modification times to the same whole second, which lets a test decide which
// file is older without sleeping. A failed assertion returns from this helper only; the calling
// test goes on.
void setModificationTime(const std::filesystem::path& file, time_t seconds) {
    struct utimbuf times {
        seconds, seconds
    };
    ASSERT_EQ(utime(file.c_str(), &times), 0);
}
} // namespace

TEST(SessionNotes, ReadsTextExactlyAndBlankAsNothing) {
    TemporaryDirectory dir("notes");
    EXPECT_EQ(SessionNotes::loadOrThrow(dir.path()), std::nullopt); // no file at all

    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {" \n\t \r\n", std::nullopt},
        {"\u00a0\u2028 \u3000", std::nullopt}, // Unicode spaces and separators count as blank
        {"", std::nullopt},
        {"  a\n", "  a\n"},
        {"Decisions:\n- ship it", "Decisions:\n- ship it"},
    };
    // The cases share one folder, so each write also replaces the text before it. Blank text still
    // reaches the disk unchanged; only loading turns it into nothing. Text that is not blank keeps
    // its outer spaces and line ends, as "  a\n" shows.
    for (const auto& [text, expected] : cases) {
        SessionNotes::writeSnapshot(text, dir.path());
        EXPECT_EQ(readTextFile(dir / "notes.md"), text);
        EXPECT_EQ(SessionNotes::loadOrThrow(dir.path()), expected) << text;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "notes.md.writing"));
    EXPECT_FALSE(std::filesystem::exists(dir / "notes.md.ready"));
}

TEST(SessionNotes, InvalidUTF8FailsLoudlyButLoadReturnsNothing) {
    TemporaryDirectory dir("notes");
    // In UTF-8 the byte E9 opens a three-byte sequence, but a space follows it, so the text is
    // invalid.
    writeTextFile(dir / "notes.md", "caf\xe9 au lait");
    try {
        SessionNotes::loadOrThrow(dir.path());
        FAIL() << "no error";
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.errorCase(), SorvelError::Case::captureFailed);
        EXPECT_EQ(error.message(), "Could not read meeting notes at " +
                                       (dir / "notes.md").string() +
                                       ": the file is not valid UTF-8");
    }
    // The same file gives no error here, only nothing, and neither call may alter or delete the
    // unreadable notes.
    EXPECT_EQ(SessionNotes::load(dir.path()), std::nullopt);
    EXPECT_EQ(readTextFile(dir / "notes.md"), "caf\xe9 au lait");
}

// The ready file wins unless its time is strictly older. At 36300 against 36000 it replaces the
// notes, and at equal times it does too; at 36000 against 36300 the notes are returned and the
// ready file stays where it is.
TEST(SessionNotes, ReadySnapshotIsPromotedUnlessItIsOlder) {
    struct Case {
        const char* name;
        bool hasNotes;
        time_t notesTime, readyTime;
        std::string expectedText;
        bool readyRemains;
    };
    const std::vector<Case> cases{
        {"ready newer", true, 36000, 36300, "ready", false},
        {"ready older", true, 36300, 36000, "current", true},
        {"same time", true, 36000, 36000, "ready", false},
        {"no notes.md", false, 0, 36000, "ready", false},
    };
    for (const auto& c : cases) {
        // A new folder for each case, because a ready file left by the second case would otherwise
        // reach the third.
        TemporaryDirectory dir("notes");
        if (c.hasNotes) {
            writeTextFile(dir / "notes.md", "current");
            setModificationTime(dir / "notes.md", c.notesTime);
        }
        writeTextFile(dir / "notes.md.ready", "ready");
        setModificationTime(dir / "notes.md.ready", c.readyTime);
        EXPECT_EQ(SessionNotes::loadOrThrow(dir.path()), c.expectedText) << c.name;
        EXPECT_EQ(std::filesystem::exists(dir / "notes.md.ready"), c.readyRemains) << c.name;
    }
}

TEST(SessionNotes, LeftoversAreIgnoredByReadsAndClearedByWrites) {
    TemporaryDirectory dir("notes");
    writeTextFile(dir / "notes.md", "kept");
    writeTextFile(dir / "notes.md.writing", "partial garb");
    // The partial file is never taken as notes, however new it is.
    EXPECT_EQ(SessionNotes::loadOrThrow(dir.path()), "kept");

    writeTextFile(dir / "notes.md.ready", "stale");
    setModificationTime(dir / "notes.md.ready", 1000); // older: not promoted
    // The list has a fixed order: the notes, then the partial file, then the ready one. It also
    // shows that the load above removed nothing.
    EXPECT_EQ(SessionNotes::existingArtifacts(dir.path()),
              (std::vector<std::filesystem::path>{dir / "notes.md", dir / "notes.md.writing",
                                                  dir / "notes.md.ready"}));
    SessionNotes::writeSnapshot("new", dir.path());
    EXPECT_EQ(SessionNotes::existingArtifacts(dir.path()),
              (std::vector<std::filesystem::path>{dir / "notes.md"}));
    EXPECT_EQ(readTextFile(dir / "notes.md"), "new");
}

TEST(SessionNotes, WritingIntoAMissingFolderFailsAndCreatesNothing) {
    TemporaryDirectory dir("notes");
    // The session folder must exist beforehand: a save does not create it, and the error names the
    // first file that could not be made.
    const auto missing = dir / "no-such-session";
    try {
        SessionNotes::writeSnapshot("text", missing);
        FAIL() << "no error";
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.message(), "Could not save meeting notes to " +
                                       (missing / "notes.md").string() + ": could not create " +
                                       (missing / "notes.md.writing").string());
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(SessionNotes, AFailedRenameKeepsThePreviousNotes) {
    TemporaryDirectory dir("notes");
    SessionNotes::writeSnapshot("first", dir.path());
    // A non-empty folder where the ready file goes cannot be removed or renamed over.
    std::filesystem::create_directories(dir / "notes.md.ready/blocker");
    try {
        SessionNotes::writeSnapshot("second", dir.path());
        FAIL() << "no error";
    } catch (const SorvelError& error) {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. The reason after the colon is left open because it depends on the step and the
        // system.
        EXPECT_EQ(error.message().rfind(
                      "Could not save meeting notes to " + (dir / "notes.md").string() + ": ", 0),
                  0u);
    }
    EXPECT_EQ(readTextFile(dir / "notes.md"), "first");
}

TEST(SessionNotes, AFailedPromotionIsReportedToTheGivenSink) {
    TemporaryDirectory dir("notes");
    // A folder in notes.md's place cannot be replaced by the ready snapshot.
    std::filesystem::create_directories(SessionNotes::notesURL(dir.path()) / "inside");
    writeTextFile(SessionNotes::readyURL(dir.path()), "newer");
    std::vector<std::string> messages;
    // The quiet load still returns nothing when promotion fails, but hands exactly one line naming
    // both paths to the sink.
    EXPECT_EQ(SessionNotes::load(dir.path(), sorvel::test::componentLog("SessionNotes", messages)),
              std::nullopt);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Could not promote " + SessionNotes::readyURL(dir.path()).string() +
                                    " to " + SessionNotes::notesURL(dir.path()).string() + ": ",
                                0),
              0u)
        << messages[0];
}

// A reader that finds the ready snapshot promotes it itself; the writer, about to do the same,
// must not take that for a failed save: the notes are where they belong.
TEST(SessionNotes, AReaderPromotingTheReadySnapshotFirstIsNoFailedWrite) {
    TemporaryDirectory dir("notes");
    constexpr int writes = 1000;
    std::atomic<bool> writing{true};
    std::atomic<int> reads{0};
    // The thread uses the locals by reference, so it has to be joined before the test returns.
    std::thread reader([&] {
        while (writing.load()) {
            const auto text = SessionNotes::loadOrThrow(dir.path());
            // Nothing is a valid answer before the first save lands. Once there is text, it must
            // be a snapshot, never a fragment without its beginning.
            if (text) {
                EXPECT_EQ(text->rfind("take ", 0), 0U) << *text;
            }
            reads.fetch_add(1);
        }
    });
    int failed = 0;
    std::string firstFailure;
    for (int index = 0; index < writes; ++index) {
        // Failures are counted, not let through: an exception leaving the test while the thread is
        // still joinable would end the whole process.
        try {
            SessionNotes::writeSnapshot("take " + std::to_string(index), dir.path());
        } catch (const std::exception& error) {
            if (failed++ == 0)
                firstFailure = error.what();
        }
    }
    writing.store(false);
    reader.join();
    EXPECT_EQ(failed, 0) << firstFailure;
    // Without a single completed read the two threads never competed and the test would prove
    // nothing.
    EXPECT_GT(reads.load(), 0);
    // Once the reader has stopped, the newest snapshot, "take 999", must be the one in place.
    EXPECT_EQ(SessionNotes::loadOrThrow(dir.path()), "take " + std::to_string(writes - 1));
}
