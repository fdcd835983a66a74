/*
 * Exercises SessionStore against real folders, checking what lands on disk as well as what the
 * calls return. Most tests make a temporary directory, create a session with a fixed clock and
 * suffix so that the folder name is known in advance, then update, reload or list it. Failures are
 * checked by error case and message, and often by showing that the files already there did not
 * change. The tests share no store or folder, but one changes the process environment and has to
 * put it back before it ends.
 */
#include "SorvelCore/CaptureEngine/CaptureStorageFailure.hpp"
#include "SorvelCore/CaptureEngine/SessionStore.hpp"
#include "SorvelCore/Contracts/FixedClock.hpp"
#include "SorvelCore/Contracts/FixedIDGenerator.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SystemIDGenerator.hpp"
#include "Support/SmallTmpfs.hpp"
#include "Support/SorvelErrorCapture.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace sorvel;
using sorvel::test::errorFrom;
using sorvel::test::readTextFile;
using sorvel::test::TemporaryDirectory;
using sorvel::test::writeTextFile;

namespace {
constexpr double march5 = 1772719629.0; // 2026-03-05T14:07:09Z

// Reduces paths to sorted folder names, so the listing tests compare content without depending on
// the order in which the store returns folders.
std::vector<std::string> names(const std::vector<std::filesystem::path>& folders) {
    std::vector<std::string> out;
    for (const auto& f : folders)
        out.push_back(f.filename().string());
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace

TEST(SessionStore, CreatesBaseAndSessionFolderWithTheFirstManifest) {
    TemporaryDirectory tmp("store");
    // Neither "deep" nor "recordings" exists yet, so creating the session has to make the missing
    // parents as well.
    SessionStore store(tmp / "deep/recordings");
    const auto created =
        store.createSession(FixedClock(march5 + 0.4), FixedIDGenerator("3f9a"), 48000, 1);

    EXPECT_EQ(created.directory, tmp / "deep/recordings/2026-03-05-1407-3f9a");
    // The manifest is compared byte for byte, which pins key order, indentation and the final
    // newline. It also shows that fields not yet set, such as the meeting title, are left out
    // instead of being written as null.
    EXPECT_EQ(readTextFile(created.directory / "manifest.json"),
              "{\n  \"channelCount\": 1,\n  \"micTrackPath\": \"mic.caf\",\n"
              "  \"sampleRate\": 48000,\n  \"sessionID\": \"2026-03-05-1407-3f9a\",\n"
              "  \"startedAt\": \"2026-03-05T14:07:09Z\",\n  \"status\": \"recording\",\n"
              "  \"systemTrackPath\": \"system.caf\"\n}\n");
    // The value returned keeps the fraction; the stored one does not.
    EXPECT_EQ(created.manifest.startedAt, march5 + 0.4);
    // The stored time has whole seconds: 1772719629.4 is written as 14:07:09Z and reads back as
    // 1772719629.0. Copying the original startedAt into the reread manifest removes that one
    // expected difference, so the equality check covers the remaining fields.
    auto reread = store.loadManifest(created.directory);
    EXPECT_EQ(reread.startedAt, march5);
    reread.startedAt = created.manifest.startedAt;
    EXPECT_EQ(reread, created.manifest);
}

TEST(SessionStore, ANewSessionFolderIsLockedUntilTheCreatorLetsGo) {
    TemporaryDirectory tmp("store");
    SessionStore store(tmp.path());
    auto created = store.createSession(FixedClock(march5), FixedIDGenerator("10c4"), 48000, 1);
    EXPECT_TRUE(created.lock.held());
    // The second attempt comes from the same process, so the lock must exclude other holders there
    // too. tryLock reports a held folder through an empty optional. Moving the lock into a scoped
    // variable then destroys it at the closing brace, which releases the folder while the created
    // session value is still alive.
    EXPECT_FALSE(FolderLock::tryLock(created.directory).has_value());
    { const FolderLock released = std::move(created.lock); }
    EXPECT_TRUE(FolderLock::tryLock(created.directory).has_value());
}

TEST(SessionStore, SessionsInTheSameMinuteDifferBySuffix) {
    TemporaryDirectory tmp("store");
    SessionStore store(tmp.path());
    SystemIDGenerator ids;
    const auto a = store.createSession(FixedClock(march5), ids, 48000, 1);
    // Thirty seconds after 14:07:09 is 14:07:39, still the same minute, so both folder names share
    // their first 16 characters, "2026-03-05-1407-", and only the generated suffix can tell them
    // apart.
    const auto b = store.createSession(FixedClock(march5 + 30), ids, 48000, 1);
    ASSERT_NE(a.directory, b.directory);
    EXPECT_EQ(a.manifest.sessionID.substr(0, 16), "2026-03-05-1407-");
    EXPECT_EQ(b.manifest.sessionID.substr(0, 16), "2026-03-05-1407-");
}

TEST(SessionStore, GivesUpAfterEightCollisionsLeavingTheExistingFolderAlone) {
    TemporaryDirectory tmp("store");
    SessionStore store(tmp.path());
    // This is the name the store will build from the fixed clock and the suffix "ab". Since the
    // generator keeps giving that suffix, each retry meets the same folder and the attempts run
    // out.
    const auto existing = tmp / "2026-03-05-1407-ab";
    std::filesystem::create_directory(existing);
    writeTextFile(existing / "keep.txt", "mine");

    const auto error = errorFrom(
        [&] { store.createSession(FixedClock(march5), FixedIDGenerator("ab"), 48000, 1); });
    EXPECT_EQ(error.errorCase(), SorvelError::Case::captureFailed);
    EXPECT_EQ(error.message(), "Could not create a unique session directory in " +
                                   tmp.path().string() +
                                   " after 8 attempts (last collision: 2026-03-05-1407-ab). "
                                   "Existing sessions were left untouched.");
    EXPECT_EQ(readTextFile(existing / "keep.txt"), "mine");
    // A collision must not be taken as permission to reuse the folder: besides keeping its file,
    // the folder must not gain a manifest.
    EXPECT_FALSE(std::filesystem::exists(existing / "manifest.json"));
}

// On a full disk the new folder can be made but its manifest not written: the start fails as a
// storage failure naming the recordings folder, and no empty session folder stays behind.
TEST(SessionStore, ASessionThatCannotBeWrittenLeavesNoFolderBehind) {
    sorvel::test::SmallTmpfs disk(128 * 1024);
    ASSERT_TRUE(disk.mounted()) << "no private tmpfs could be mounted";
    const auto base = disk.path() / "recordings";
    // The base is made before the disk is filled, so the failure comes from writing the session
    // and not from creating the recordings folder.
    std::filesystem::create_directories(base);
    disk.fill();
    SessionStore store(base);
    // Catching CaptureStorageFailure itself gives access to the folder, step and error number. An
    // exception of an unrelated type would escape and fail the test, and a call that returns
    // normally reaches ADD_FAILURE.
    try {
        store.createSession(FixedClock(march5), FixedIDGenerator("0000"), 48000, 1);
        ADD_FAILURE() << "the session was created on a full disk";
    } catch (const CaptureStorageFailure& failure) {
        EXPECT_EQ(failure.errorCase(), SorvelError::Case::captureFailed);
        EXPECT_TRUE(failure.message().starts_with("Could not write manifest at " +
                                                  (base / "2026-03-05-1407-0000").string()))
            << failure.message();
        EXPECT_TRUE(failure.isOutOfSpace());
        EXPECT_EQ(failure.folder(), base);
        EXPECT_EQ(failure.step(), CaptureStorageFailure::Step::writingFile);
    }
    // is_empty throws for a path that does not exist, so this also shows that the cleanup removed
    // the session folder without taking the base with it.
    EXPECT_TRUE(std::filesystem::is_empty(base));

    // A folder in the way is a folder that cannot be made.
    writeTextFile(disk.path() / "filler", "");
    // The parent of this path is a regular file, so the system refuses to go through it with
    // ENOTDIR. That is a storage failure in the folder step, but not a lack of space.
    const auto blocked = disk.path() / "filler" / "recordings";
    try {
        SessionStore(blocked).createSession(FixedClock(march5), FixedIDGenerator("0000"), 48000, 1);
        ADD_FAILURE() << "a session was created under a file";
    } catch (const CaptureStorageFailure& failure) {
        EXPECT_EQ(failure.folder(), blocked);
        EXPECT_EQ(failure.step(), CaptureStorageFailure::Step::creatingFolder);
        EXPECT_EQ(failure.errorNumber(), ENOTDIR);
        EXPECT_FALSE(failure.isOutOfSpace());
    }
}

TEST(SessionStore, BaseThatIsAFileFailsAndStaysUntouched) {
    TemporaryDirectory tmp("store");
    writeTextFile(tmp / "recordings", "not a folder");
    // Construction sits outside errorFrom, so building a store on an unusable base must not throw;
    // the problem surfaces at the first operation.
    SessionStore store(tmp / "recordings");
    const auto error = errorFrom(
        [&] { store.createSession(FixedClock(march5), FixedIDGenerator("0000"), 48000, 1); });
    EXPECT_EQ(error.errorCase(), SorvelError::Case::captureFailed);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // system's own wording after the colon is left open.
    EXPECT_EQ(error.message().rfind("Could not create recordings directory at " +
                                        (tmp / "recordings").string() + ": ",
                                    0),
              0u)
        << error.message();
    EXPECT_EQ(readTextFile(tmp / "recordings"), "not a folder");

    // Listing a base that is a file is a scan failure, not an empty list.
    const auto scan = errorFrom([&] { store.findUnfinishedSessions(); });
    EXPECT_EQ(scan.errorCase(), SorvelError::Case::recoveryFailed);
    EXPECT_EQ(scan.message(), "Could not scan recordings directory at " +
                                  (tmp / "recordings").string() + ": Not a directory");
}

TEST(SessionStore, DefaultBaseFollowsXdgDataHomeAndRefusesWithoutAnyHome) {
    // Both variables must be set when this test starts, because std::string cannot be built from
    // the null pointer getenv gives for an unset name. The values are copied since the environment
    // is changed below.
    const std::string savedData = std::getenv("XDG_DATA_HOME");
    const std::string savedHome = std::getenv("HOME");
    EXPECT_EQ(SessionStore::defaultBaseDirectory(),
              std::filesystem::path(savedData) / "Sorvel/recordings");
    // The variables are removed one at a time to walk the fallback order: XDG_DATA_HOME first,
    // then .local/share under HOME, then an empty path. Creating a session with that empty path
    // must fail with its own message instead of writing relative to the working directory.
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(SessionStore::defaultBaseDirectory(),
              std::filesystem::path(savedHome) / ".local/share/Sorvel/recordings");
    unsetenv("HOME");
    EXPECT_TRUE(SessionStore::defaultBaseDirectory().empty());
    const auto error = errorFrom([] {
        SessionStore(SessionStore::defaultBaseDirectory())
            .createSession(FixedClock(march5), FixedIDGenerator("0000"), 48000, 1);
    });
    EXPECT_EQ(error.message(), "No folder for recordings: neither XDG_DATA_HOME nor HOME is set.");
    // The environment belongs to the whole process, so later tests depend on this restore. The
    // checks above use EXPECT, which carries on after a failure, where ASSERT would return before
    // reaching these lines.
    setenv("HOME", savedHome.c_str(), 1);
    setenv("XDG_DATA_HOME", savedData.c_str(), 1);
}

TEST(SessionStore, UpdatesChangeOnlyTheirKeys) {
    TemporaryDirectory tmp("store");
    SessionStore store(tmp.path());
    // Only the directory is kept. The rest of the returned session, including its lock, is
    // destroyed at the end of the statement, so the updates below run without the creator's lock.
    const auto dir =
        store.createSession(FixedClock(march5), FixedIDGenerator("0001"), 48000, 1).directory;

    store.updateFirstBufferTimes(dir, 1772719630.25, 1772719631.5);
    store.updateMeetingTitle(dir, std::string("Budget / \"Q3\""));
    store.updatePlannedNoteFilename(dir, "2026-03-05 1407 Budget.md");
    store.updateStatus(dir, SessionStatus::interrupted);
    auto m = store.loadManifest(dir);
    EXPECT_EQ(m.micFirstBufferTime, 1772719630.25);
    EXPECT_EQ(m.systemFirstBufferTime, 1772719631.5);
    EXPECT_EQ(m.meetingTitle, "Budget / \"Q3\"");
    EXPECT_EQ(m.plannedNoteFilename, "2026-03-05 1407 Budget.md");
    EXPECT_EQ(m.status, SessionStatus::interrupted);

    // One call sets both times, so the mic time is passed again to keep it while nullopt clears
    // the system time.
    store.updateFirstBufferTimes(dir, 1772719630.25, std::nullopt);
    store.updateMeetingTitle(dir, std::nullopt);
    m = store.loadManifest(dir);
    EXPECT_EQ(m.micFirstBufferTime, 1772719630.25);
    EXPECT_FALSE(m.systemFirstBufferTime);
    EXPECT_FALSE(m.meetingTitle);
    const auto text = readTextFile(dir / "manifest.json");
    // Searching the raw text shows that a cleared field loses its key; a reloaded manifest alone
    // could not tell a missing key from a null one.
    EXPECT_EQ(text.find("systemFirstBufferTime"), std::string::npos);
    EXPECT_EQ(text.find("meetingTitle"), std::string::npos);
}

TEST(SessionStore, ConcurrentUpdatesFromManyThreadsLoseNothing) {
    TemporaryDirectory tmp("store");
    SessionStore store(tmp.path());
    const auto dir =
        store.createSession(FixedClock(march5), FixedIDGenerator("0002"), 48000, 1).directory;

    // Each thread owns one field; every thread's last write must survive the others'.
    constexpr int rounds = 40;
    // The fields live in one manifest file, so an update that wrote back an old reading would undo
    // another thread's field. The threads capture locals by reference and must be joined before
    // the test returns.
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 1; i <= rounds; ++i)
            store.updateMeetingTitle(dir, "title " + std::to_string(i));
    });
    threads.emplace_back([&] {
        for (int i = 1; i <= rounds; ++i)
            store.updatePlannedNoteFilename(dir, "note " + std::to_string(i) + ".md");
    });
    threads.emplace_back([&] {
        for (int i = 1; i <= rounds; ++i)
            store.updateStatus(dir, i % 2 ? SessionStatus::recording : SessionStatus::interrupted);
    });
    // The reader counts failures instead of letting them out, since an exception leaving a thread
    // function ends the process. It makes 80 loads, twice the rounds of each writer.
    std::atomic<int> readerFailures{0};
    threads.emplace_back([&] {
        for (int i = 0; i < rounds * 2; ++i) {
            try {
                store.loadManifest(dir);
            } catch (const SorvelError&) {
                ++readerFailures;
            }
        }
    });
    // A second store value over the same folder shares the one queue.
    SessionStore other(tmp.path());
    threads.emplace_back([&] {
        for (int i = 1; i <= rounds; ++i)
            other.updateFirstBufferTimes(dir, 1000.0 + i, 2000.0 + i);
    });
    // The final values are settled only once the writers have finished. Round 40 is the last: the
    // title is "title 40", 40 is even so the status is interrupted, and the times are 1000 + 40
    // and 2000 + 40.
    for (auto& t : threads)
        t.join();

    const auto m = store.loadManifest(dir);
    EXPECT_EQ(m.meetingTitle, "title 40");
    EXPECT_EQ(m.plannedNoteFilename, "note 40.md");
    EXPECT_EQ(m.status, SessionStatus::interrupted);
    EXPECT_EQ(m.micFirstBufferTime, 1040.0);
    EXPECT_EQ(m.systemFirstBufferTime, 2040.0);
    EXPECT_EQ(readerFailures.load(), 0) << "a reader saw a half-written manifest";
}

TEST(SessionStore, ListingsSortSessionsByStatusAndSkipWhatIsNotASession) {
    TemporaryDirectory tmp("store");
    SessionStore store(tmp.path());
    // A base that does not exist yet means no sessions, not an error, unlike a base that is a
    // file.
    EXPECT_TRUE(SessionStore(tmp / "missing").findUnfinishedSessions().empty());
    EXPECT_TRUE(SessionStore(tmp / "missing").findFailedSessions().empty());

    // One session per status. The first three count as unfinished, aaa5 appears only in the failed
    // list, and the finished aaa4 must appear in neither.
    const std::vector<std::pair<std::string, SessionStatus>> sessions{
        {"aaa1", SessionStatus::recording},
        {"aaa2", SessionStatus::interrupted},
        {"aaa3", SessionStatus::cleanupPending},
        {"aaa4", SessionStatus::finished},
        {"aaa5", SessionStatus::failed}};
    for (const auto& [suffix, status] : sessions) {
        const auto dir =
            store.createSession(FixedClock(march5), FixedIDGenerator(suffix), 48000, 1).directory;
        store.updateStatus(dir, status);
    }
    // Not sessions: a folder without manifest, empty / malformed manifests, a manifest that is
    // a folder, a dangling manifest link, a FIFO (must not block), a plain file, a hidden folder
    // with a valid unfinished manifest (listed: hidden entries count).
    std::filesystem::create_directory(tmp / "no-manifest");
    std::filesystem::create_directory(tmp / "empty");
    writeTextFile(tmp / "empty/manifest.json", "");
    std::filesystem::create_directory(tmp / "malformed");
    writeTextFile(tmp / "malformed/manifest.json", "{\"sessionID\": \"x\", ");
    std::filesystem::create_directories(tmp / "folder/manifest.json");
    std::filesystem::create_directory(tmp / "dangling");
    std::filesystem::create_symlink(tmp / "nowhere", tmp / "dangling/manifest.json");
    std::filesystem::create_directory(tmp / "fifo");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a scan
    // that opened it plainly would hang the test.
    ASSERT_EQ(mkfifo((tmp / "fifo/manifest.json").c_str(), 0644), 0);
    writeTextFile(tmp / "plain-file", "x");
    const auto hidden =
        store.createSession(FixedClock(march5), FixedIDGenerator("zzzz"), 48000, 1).directory;
    // After the rename the folder name no longer matches the session ID in its manifest, yet it is
    // still listed under its new name. It comes first in the expected list because '.' sorts
    // before '2'.
    std::filesystem::rename(hidden, tmp / ".hidden-session");

    EXPECT_EQ(names(store.findUnfinishedSessions()),
              (std::vector<std::string>{".hidden-session", "2026-03-05-1407-aaa1",
                                        "2026-03-05-1407-aaa2", "2026-03-05-1407-aaa3"}));
    EXPECT_EQ(names(store.findFailedSessions()),
              (std::vector<std::string>{"2026-03-05-1407-aaa5"}));
}

TEST(SessionStore, UnreadableManifestsGiveClearErrorsAndUpdatesCreateNothing) {
    TemporaryDirectory tmp("store");
    SessionStore store(tmp.path());
    std::filesystem::create_directory(tmp / "s");
    const auto manifest = (tmp / "s/manifest.json").string();

    auto error = errorFrom([&] { store.loadManifest(tmp / "s"); });
    EXPECT_EQ(error.errorCase(), SorvelError::Case::recoveryFailed);
    EXPECT_EQ(error.message(),
              "Could not read manifest at " + manifest + ": No such file or directory");
    // An update has to read the existing manifest first, so it fails with the same message as a
    // load and must not create a file holding only the new status.
    error = errorFrom([&] { store.updateStatus(tmp / "s", SessionStatus::failed); });
    EXPECT_EQ(error.message(),
              "Could not read manifest at " + manifest + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(manifest));

    std::filesystem::create_directory(manifest);
    error = errorFrom([&] { store.loadManifest(tmp / "s"); });
    EXPECT_EQ(error.message(), "Could not read manifest at " + manifest + ": Is a directory");
    // The directory standing in for the manifest must go before a regular file can be written at
    // the same path.
    std::filesystem::remove(manifest);

    writeTextFile(manifest, "{\"sessionID\":");
    error = errorFrom([&] { store.updateMeetingTitle(tmp / "s", std::string("t")); });
    EXPECT_EQ(error.errorCase(), SorvelError::Case::recoveryFailed);
    EXPECT_EQ(error.message().rfind("Could not decode manifest at " + manifest + ": ", 0), 0u);
    EXPECT_EQ(readTextFile(manifest), "{\"sessionID\":"); // the bad file is left as it was
}

TEST(SessionStore, AFailedWriteKeepsThePreviousManifest) {
    TemporaryDirectory tmp("store");
    SessionStore store(tmp.path());
    const auto dir =
        store.createSession(FixedClock(march5), FixedIDGenerator("0003"), 48000, 1).directory;
    const auto before = readTextFile(dir / "manifest.json");
    // Text that is not UTF-8 cannot be encoded as JSON.
    const auto error =
        errorFrom([&] { store.updateMeetingTitle(dir, std::string("bad \xff title")); });
    // Encoding trouble on the write side is reported as captureFailed, while an unreadable or
    // malformed manifest gives recoveryFailed. The byte 0xFF never occurs in valid UTF-8, so
    // encoding must fail, and the stored file has to stay identical to the copy taken before.
    EXPECT_EQ(error.errorCase(), SorvelError::Case::captureFailed);
    EXPECT_EQ(error.message().rfind("Could not encode manifest: ", 0), 0u) << error.message();
    EXPECT_EQ(readTextFile(dir / "manifest.json"), before);
}
