/*
 * Exercises the small support pieces: the serial job queue, file replacement and moves, UTC time
 * text, XDG folders, the product version and the logger. File tests work in a temporary directory,
 * while the XDG test changes environment variables of the running process. Queue tests use sync as
 * a barrier: it runs behind the jobs already queued, so once it returns their effects can be read.
 */
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/Logger.hpp"
#include "SorvelCore/Support/ProductVersion.hpp"
#include "SorvelCore/Support/SerialExecutor.hpp"
#include "SorvelCore/Support/UTCTime.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "Support/ComponentLog.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

using namespace sorvel;
using sorvel::test::readTextFile;
using sorvel::test::TemporaryDirectory;
using sorvel::test::writeTextFile;

// The 200 jobs hold references to locals of this test, so the sync that drains the queue also has
// to come before those locals are read. The loop index is captured by value because it changes
// while jobs are waiting.
TEST(SerialExecutor, RunsJobsOneAtATimeInOrderAndPassesResultsAndErrors) {
    SerialExecutor queue("test.queue");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i)
        queue.async([&, i] {
            // fetch_add returns the count before the addition, so anything but 0 means another job
            // was inside at the same moment.
            if (running.fetch_add(1) != 0)
                overlapped = true;
            // The vector has no lock of its own; it relies on the queue running one job at a time.
            order.push_back(i);
            running.fetch_sub(1);
        });
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_FALSE(overlapped.load());
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);

    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    // A nested sync would wait for itself forever; it is refused instead.
    EXPECT_THROW(queue.sync([&] { queue.sync([] {}); }), std::logic_error);
    // A failing async job does not stop the queue.
    queue.async([] { throw std::runtime_error("ignored"); });
    // Getting 7 back shows that the worker outlived the exception thrown by the job before it.
    EXPECT_EQ(queue.sync([] { return 7; }), 7);
}

TEST(FileOperations, AtomicWriteReplacesWholeAndLeavesNoTemporaryFiles) {
    TemporaryDirectory tmp("files");
    const auto file = tmp / "manifest.json";
    atomicWriteFile(file, "first");
    atomicWriteFile(file, "second, longer");
    EXPECT_EQ(readTextFile(file), "second, longer");
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions. The replaced file must be
    // readable by others (0644), even if it began as a private temporary file.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path()))
        ++entries;
    // One entry means manifest.json alone; a leftover temporary file would be counted as a second.
    EXPECT_EQ(entries, 1);

    // A folder in the destination's place: the write fails and nothing is left behind.
    std::filesystem::create_directory(tmp / "taken");
    EXPECT_THROW(atomicWriteFile(tmp / "taken", "x"), std::system_error);
    EXPECT_THROW(atomicWriteFile(tmp / "missing-folder/file", "x"), std::system_error);
    entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path()))
        ++entries;
    // The two entries are manifest.json and the folder "taken", so neither failed write left
    // anything here.
    EXPECT_EQ(entries, 2);
}

TEST(FileOperations, MoveWithoutReplacingNeverOverwrites) {
    TemporaryDirectory tmp("files");
    writeTextFile(tmp / "a", "A");
    writeTextFile(tmp / "b", "B");
    try {
        moveWithoutReplacing(tmp / "a", tmp / "b");
        FAIL() << "replaced an existing file";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EEXIST);
        // The whole text must match, so the error carries the bare system message without a path
        // or prefix.
        EXPECT_STREQ(error.what(), "File exists");
    }
    // A refused move must leave both sides untouched: the source still exists and the target keeps
    // its content.
    EXPECT_EQ(readTextFile(tmp / "a"), "A");
    EXPECT_EQ(readTextFile(tmp / "b"), "B");
    moveWithoutReplacing(tmp / "a", tmp / "c");
    EXPECT_FALSE(std::filesystem::exists(tmp / "a"));
    EXPECT_EQ(readTextFile(tmp / "c"), "A");
    std::filesystem::create_directories(tmp / "dir/inner");
    // A folder moves as a whole, with its nested folder inside.
    moveWithoutReplacing(tmp / "dir", tmp / "dir2");
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "dir2/inner"));
}

TEST(FileOperations, PlainPathComponents) {
    // Dots are refused only when they are the whole name, as "." or "..". Names that merely start
    // with or contain two dots are ordinary.
    for (const char* good : {"mic.caf", "2026-03-05 1407 Title.md", "..hidden", "a..b", "x"})
        EXPECT_TRUE(isPlainPathComponent(good)) << good;
    // These are std::string because "a\0b" needs its explicit length of 3. As a C string it would
    // end at the zero byte and be tested as the plain name "a".
    for (const std::string& bad :
         {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
          std::string("/etc/passwd"), std::string("../x"), std::string("a\0b", 3)})
        EXPECT_FALSE(isPlainPathComponent(bad)) << bad;
}

TEST(UTCTime, FormatsAndParsesStrictly) {
    const double march5 = 1772719629.0; // 2026-03-05T14:07:09Z
    EXPECT_EQ(UTCTime::sessionStamp(march5), "2026-03-05-1407");
    EXPECT_EQ(UTCTime::iso8601(march5 + 0.999), "2026-03-05T14:07:09Z");
    // Fractions round down, not toward zero: -0.5 belongs to the second that began at -1, the last
    // one of 1969. Cutting toward zero would give 1970-01-01T00:00:00Z.
    EXPECT_EQ(UTCTime::iso8601(-0.5), "1969-12-31T23:59:59Z");
    // 2000 is a leap year because it divides by 400, so 29 February must survive in both
    // directions.
    EXPECT_EQ(UTCTime::iso8601(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(UTCTime::parseISO8601("2026-03-05T14:07:09Z"), march5);
    EXPECT_EQ(UTCTime::parseISO8601("2000-02-29T00:00:00Z"), 951782400.0);
    // Each text breaks one rule: no Z, a space for the T, a fraction, month 13, 29 February in a
    // common year, hour 24, a small z, a sign inside the year, and nothing at all.
    for (const char* bad : {"2026-03-05T14:07:09", "2026-03-05 14:07:09Z", "2026-03-05T14:07:09.5Z",
                            "2026-13-05T14:07:09Z", "2026-02-29T00:00:00Z", "2026-03-05T24:00:00Z",
                            "2026-03-05T14:07:09z", "+026-03-05T14:07:09Z", ""})
        EXPECT_FALSE(UTCTime::parseISO8601(bad)) << bad;
}

TEST(XDGPaths, EnvironmentFirstThenHomeDefaultsAndUserDirsFile) {
    // HOME and XDG_DATA_HOME must be set when this test starts, since a string or path cannot be
    // built from the null that getenv returns for an absent variable. The copy in home stays
    // usable after HOME is unset below.
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(XDGPaths::dataHome(), std::filesystem::path(std::getenv("XDG_DATA_HOME")));
    setenv("XDG_CACHE_HOME", "relative/cache", 1); // not absolute: ignored
    EXPECT_EQ(XDGPaths::cacheHome(), std::filesystem::path(home) / ".cache");

    // The three sources are added from weakest to strongest: first the built-in default, then the
    // user-dirs file, then the variable. Each later answer must win over the earlier one while
    // that one is still in place.
    unsetenv("XDG_DOCUMENTS_DIR");
    EXPECT_EQ(XDGPaths::documentsDirectory(), std::filesystem::path(home) / "Documents");
    writeTextFile(*XDGPaths::configHome() / "user-dirs.dirs",
                  "# written by xdg-user-dirs\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                  "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    // The desktop entry and the comment in the file are passed over, and $HOME inside the quoted
    // value is expanded.
    EXPECT_EQ(XDGPaths::documentsDirectory(), std::filesystem::path(home) / "Dokumente");
    setenv("XDG_DOCUMENTS_DIR", "/srv/docs", 1);
    EXPECT_EQ(XDGPaths::documentsDirectory(), std::filesystem::path("/srv/docs"));

    // With both variables gone there is nothing to derive a config folder from, so the result is
    // empty instead of a guessed path. The change lasts for the rest of the process.
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_FALSE(XDGPaths::configHome());
}

TEST(ProductVersion, IsTheProjectVersionTheBuildDeclares) {
    const auto text =
        sorvel::test::readTextFile(std::filesystem::path(SORVEL_SOURCE_DIR) / "CMakeLists.txt");
    std::smatch match;
    // The first group captures the digits and dots after VERSION, so the expected value is read
    // from the build script at run time and needs no edit here when the version changes.
    ASSERT_TRUE(std::regex_search(text, match, std::regex(R"(project\(Sorvel VERSION ([0-9.]+))")));
    EXPECT_EQ(productVersion(), match[1].str());
}

TEST(Logger, PrefixesEachLineWithItsComponentOnce) {
    std::vector<std::string> lines;
    const LogSink sink = [&](const std::string& line) { lines.push_back(line); };
    Logger("PipelineRunner", sink)("Transcribing 2 track(s)...");
    // An empty component adds no prefix, and the leading spaces of the message are kept.
    Logger("", sink)("  model 'tiny': 50%");
    const Logger copy = Logger("SessionNotes", sink);
    copy("a [bracketed] message");
    // A null sink swallows the message; calling the logger must still be harmless, and the
    // expected list below has no entry for it.
    Logger("Dropped", nullptr)("goes nowhere");
    EXPECT_EQ(lines, (std::vector<std::string>{"[PipelineRunner] Transcribing 2 track(s)...",
                                               "  model 'tiny': 50%",
                                               "[SessionNotes] a [bracketed] message"}));
}

TEST(SerialExecutor, AFailedAsyncJobIsReportedToTheGivenSink) {
    std::vector<std::string> messages;
    {
        // The sink appends to messages from the queue's jobs, so messages is declared outside this
        // block and outlives the queue.
        SerialExecutor queue("test.failing",
                             sorvel::test::componentLog("SerialExecutor", messages));
        queue.async([] { throw std::runtime_error("disk full"); });
        // An int is not a std::exception and has no what(), so its report ends after "job failed".
        queue.async([] { throw 7; });
        queue.sync([] {}); // both failures are behind this job
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"test.failing: job failed: disk full",
                                                  "test.failing: job failed"}));
}
