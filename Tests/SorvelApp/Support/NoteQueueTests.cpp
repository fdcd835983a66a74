/*
 * Exercises a folder-backed queue that holds finished notes as one JSON record per file until a
 * flush moves them into the vault. Some tests fill the folder through enqueue, others plant record
 * files by hand to fix their sequence, name or damage, and then compare the returned counts and
 * names with the files left in queue and vault. The folder is the shared state: a second NoteQueue
 * over the same path sees what the first one queued. The later tests queue a whole memo's note
 * together with the earlier note it replaces, and two of them drive the queue through
 * WatchFileProcessor callbacks.
 */
#include "SorvelApp/Support/NoteHistoryStore.hpp"
#include "SorvelApp/Support/NoteQueue.hpp"

#include "SorvelCore/Contracts/FixedClock.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchImportScene.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <map>
#include <regex>

namespace sorvel {
namespace {

using json = nlohmann::json;
using test::readTextFile;
using test::TemporaryDirectory;
using test::writeTextFile;

// The names share one shape: date, time, a four-character suffix, an optional title part and
// ".md". B has no title part, so both forms are covered. Their minutes rise from A to C, so name
// order and enqueue order agree wherever a test queues them in turn.
const std::string nameA = "2026-03-05-1407-a1b2-standup.md";
const std::string nameB = "2026-03-05-1408-c3d4.md";
const std::string nameC = "2026-03-05-1409-e5f6-retro.md";

// Each call is one microsecond later than the last, from a fixed start.
class TickingClock final : public Clock {
public:
    // The start value is itself the first time handed out, because exchange returns the old value
    // and stores the next.
    explicit TickingClock(double start) : next_(start) {}
    // The method is const in the Clock interface yet must advance, hence the mutable member. The
    // step keeps successive enqueues in the order they were made, since a record's sequence comes
    // from the clock in microseconds.
    double now() const override { return next_.exchange(next_.load() + 0.000001); }

private:
    mutable std::atomic<double> next_;
};

// Lists the record files of a queue folder in path order. The match is case-sensitive, so "x.JSON"
// is not returned.
std::vector<std::filesystem::path> itemFilesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    // A queue creates its folder on the first enqueue, and directory_iterator throws on a path
    // that does not exist. A missing folder therefore counts as an empty one here.
    if (!std::filesystem::exists(folder))
        return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".json")
            files.push_back(entry.path());
    }
    // The iteration order of a directory is unspecified, so tests that index into the result need
    // it sorted.
    std::sort(files.begin(), files.end());
    return files;
}

// Plants a record without going through enqueue, so a test can pick the sequence, reuse a file
// name or store a note name that enqueue would refuse.
void writeItem(const std::filesystem::path& file, std::uint64_t sequence,
               const std::string& contents, const std::string& filename) {
    writeTextFile(
        file, json{{"sequence", sequence}, {"contents", contents}, {"filename", filename}}.dump());
}

// Gives each test its own temporary root with a queue folder path and a vault. The member order
// matters: folder, vault and queue are initialised from the members above them, and the temporary
// directory is destroyed last.
struct QueueBench {
    TemporaryDirectory tmp{"queue"};
    std::filesystem::path folder = tmp / "queue";
    std::filesystem::path vault = tmp / "vault";
    NoteQueue queue{folder, VaultWriter(), std::make_shared<TickingClock>(1772719629.0)};

    // Only the vault is created. The queue folder is left out so that tests can see how the queue
    // behaves before its first enqueue, and tests that plant records must create it themselves.
    QueueBench() { std::filesystem::create_directories(vault); }
};

// Counting, looking up and flushing all accept a missing folder and must not create it as a side
// effect.
TEST(NoteQueue, WithoutAFolderNothingIsQueued) {
    QueueBench bench;
    EXPECT_EQ(bench.queue.pendingCount(), 0);
    EXPECT_FALSE(bench.queue.contains(nameA));
    EXPECT_EQ(bench.queue.flush(bench.vault), 0);
    EXPECT_FALSE(std::filesystem::exists(bench.folder));
}

// Both notes get the same text, name and clock time, so the random part of the file name is all
// that keeps the second record from overwriting the first. The time 1772719629.25 s becomes the
// sequence 1772719629250000 in microseconds, which also opens the file name.
TEST(NoteQueue, EnqueueWritesOneCompactRecordPerNote) {
    TemporaryDirectory tmp("queue");
    const NoteQueue queue(tmp / "queue", VaultWriter(),
                          std::make_shared<FixedClock>(1772719629.25));
    queue.enqueue("# Stand-up\nsee https://x.test/a\n", nameA);
    queue.enqueue("# Stand-up\nsee https://x.test/a\n", nameA);

    const auto files = itemFilesIn(tmp / "queue");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0], files[1]);
    // The rest of the name is an upper-case version 4 UUID: the third group starts with 4 and the
    // fourth with 8, 9, A or B.
    const std::regex name("1772719629250000-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                          "[0-9A-F]{12}\\.json");
    for (const auto& file : files) {
        EXPECT_TRUE(std::regex_match(file.filename().string(), name)) << file;
        // The raw bytes are checked before parsing, because a parser would accept spaces between
        // members. The first space in the record has to be the one right after the "#" of the
        // heading, which means none stands before the note's text.
        const std::string bytes = readTextFile(file);
        // Compact, slashes escaped, nothing but the three members.
        EXPECT_EQ(bytes.find(' '), bytes.find("# Stand-up") + 1);
        // Parsing turns an escaped slash back into a plain one, so the escaping can be seen only
        // in the raw bytes.
        EXPECT_NE(bytes.find("https:\\/\\/x.test\\/a"), std::string::npos) << bytes;
        // Comparing whole objects makes an extra member fail the test as well as a wrong or
        // missing one.
        EXPECT_EQ(json::parse(bytes), (json{{"sequence", 1772719629250000ull},
                                            {"contents", "# Stand-up\nsee https://x.test/a\n"},
                                            {"filename", nameA}}));
    }
    EXPECT_EQ(queue.pendingCount(), 2);
}

// The flush has to order by the stored sequence: a.json holds 30, b.json 10 and c.json 20, so the
// writes come as b, c, a. Sorting by file name would deliver "third" first.
TEST(NoteQueue, FlushWritesTheExactBytesOldestFirstAndEmptiesTheFolder) {
    QueueBench bench;
    std::filesystem::create_directories(bench.folder);
    // Sequence order differs from name order; the listing order is the file system's.
    writeItem(bench.folder / "a.json", 30, "third\n", nameC);
    // The text holds a two-byte UTF-8 character, which must come back from JSON as the same two
    // bytes.
    writeItem(bench.folder / "b.json", 10, "first \xC3\xA9\n", nameA);
    writeItem(bench.folder / "c.json", 20, "second\n", nameB);
    std::vector<std::string> order;
    // This queue works on the folder of the bench but has a writer that notes each text before
    // writing it, which is how the order of delivery becomes visible.
    const NoteQueue queue(
        bench.folder, VaultWriter([&](const std::string& text, const std::filesystem::path& to) {
            order.push_back(text);
            writeTextFile(to, text);
        }));

    EXPECT_EQ(queue.flush(bench.vault), 3);
    EXPECT_EQ(order, (std::vector<std::string>{"first \xC3\xA9\n", "second\n", "third\n"}));
    EXPECT_EQ(readTextFile(bench.vault / nameA), "first \xC3\xA9\n");
    EXPECT_EQ(readTextFile(bench.vault / nameC), "third\n");
    EXPECT_TRUE(itemFilesIn(bench.folder).empty());
}

// A failing write ends the flush without an exception reaching the caller. A is written and leaves
// the queue, B throws, and C stays although its own write would have succeeded, so the result is 1
// written and 2 pending.
TEST(NoteQueue, AnUnwritableVaultStopsTheFlushAndKeepsTheRest) {
    QueueBench bench;
    bench.queue.enqueue("one", nameA);
    bench.queue.enqueue("two", nameB);
    bench.queue.enqueue("three", nameC);
    int writes = 0;
    const NoteQueue queue(
        bench.folder, VaultWriter([&](const std::string& text, const std::filesystem::path& to) {
            // Only the second call fails. A flush that carried on past B would deliver C with the
            // third call, and the pending count below would then be 1.
            if (++writes == 2)
                throw std::runtime_error("disk gone");
            writeTextFile(to, text);
        }));

    EXPECT_EQ(queue.flush(bench.vault), 1);
    EXPECT_EQ(queue.pendingCount(), 2);
    EXPECT_TRUE(queue.contains(nameB));
    EXPECT_TRUE(queue.contains(nameC));
    EXPECT_FALSE(queue.contains(nameA));
}

// The flush must not create the vault folder or drop the record. It reports 0 written and leaves
// the note for a later flush.
TEST(NoteQueue, AMissingVaultFolderIsUnwritableAndNothingIsLost) {
    QueueBench bench;
    bench.queue.enqueue("one", nameA);
    EXPECT_EQ(bench.queue.flush(bench.tmp / "no-such-vault"), 0);
    EXPECT_EQ(bench.queue.pendingCount(), 1);
}

// The files a queue folder may hold, and what a flush makes of them.
struct LoadCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files; // queue file name, bytes
    std::vector<std::pair<std::string, std::string>> vaultBefore;
    // Counted before the flush. A record whose name is already taken in the vault still counts as
    // pending, so this can be higher than the number flushed.
    int pending;
    // The number of notes the flush wrote. A record dropped because the vault already holds the
    // same bytes is not included.
    int flushed;
    // Sorted names of everything left in the folder, whatever the extension, since unusable files
    // must be left where they are.
    std::vector<std::string> queueFilesAfter;
    std::vector<std::pair<std::string, std::string>> vaultAfter;
};

// Builds the same record as writeItem but returns it as text, so that it can stand in the table of
// cases beside damaged bytes.
std::string item(std::uint64_t sequence, const std::string& contents, const std::string& filename) {
    return json{{"sequence", sequence}, {"contents", contents}, {"filename", filename}}.dump();
}

// Holds no state of its own; the test body creates a new bench for each case.
class NoteQueueLoading : public ::testing::TestWithParam<LoadCase> {};

TEST_P(NoteQueueLoading, SkipsWhatItCannotUseAndFlushesTheRest) {
    const LoadCase& c = GetParam();
    QueueBench bench;
    std::filesystem::create_directories(bench.folder);
    for (const auto& [name, bytes] : c.files)
        writeTextFile(bench.folder / name, bytes);
    for (const auto& [name, bytes] : c.vaultBefore)
        writeTextFile(bench.vault / name, bytes);

    // This has to come before the flush, which removes the records it delivers or finds already
    // delivered.
    EXPECT_EQ(bench.queue.pendingCount(), c.pending);
    EXPECT_EQ(bench.queue.flush(bench.vault), c.flushed);

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(bench.folder))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.queueFilesAfter);
    // One case uses the note name "../x.md", which would resolve from the vault to x.md in the
    // temporary root. That is the path looked at after this loop.
    for (const auto& [name, bytes] : c.vaultAfter)
        EXPECT_EQ(readTextFile(bench.vault / name), bytes) << name;
    // Nothing was ever written outside the vault folder.
    EXPECT_FALSE(std::filesystem::exists(bench.tmp / "x.md"));
}

// In TwoFilesWithTheSameName the record with sequence 5 lands first, and the one with sequence 6
// then finds the name taken by other bytes: 2 pending, 1 flushed, 2.json left.
// ClashWithEqualBytesIsDropped has 1 pending and 0 flushed, yet its record goes. In
// EmptyBinaryAndWrongTypes the binary text is built with an explicit length of 4, because its
// first byte is zero and would otherwise end it, and the million open brackets make sure deep
// nesting is skipped like other damage.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoteQueueLoading,
    ::testing::Values(
        LoadCase{"CorruptAmongValid",
                 {{"1.json", item(1, "one", nameA)},
                  {"2.json", "{\"sequence\":2,\"contents\":"},
                  {"3.json", item(3, "three", nameC)}},
                 {},
                 2,
                 2,
                 {"2.json"},
                 {{nameA, "one"}, {nameC, "three"}}},
        LoadCase{"UpperCaseExtensionIgnored",
                 {{"x.JSON", item(1, "one", nameA)}, {"y.txt", item(2, "two", nameB)}},
                 {},
                 0,
                 0,
                 {"x.JSON", "y.txt"},
                 {}},
        LoadCase{"ClashWithEqualBytesIsDropped",
                 {{"1.json", item(1, "same", nameA)}},
                 {{nameA, "same"}},
                 1,
                 0,
                 {},
                 {{nameA, "same"}}},
        LoadCase{"ClashWithDifferentBytesStaysAndTheFlushGoesOn",
                 {{"1.json", item(1, "queued", nameA)}, {"2.json", item(2, "two", nameB)}},
                 {{nameA, "the user's own"}},
                 2,
                 1,
                 {"1.json"},
                 {{nameA, "the user's own"}, {nameB, "two"}}},
        LoadCase{"NamesThatAreNotOnePlannedNoteName",
                 {{"1.json", item(1, "up", "../x.md")},
                  {"2.json", item(2, "down", "a/b.md")},
                  {"3.json", item(3, "shape", "notes.md")},
                  {"4.json", item(4, "fine", nameB)}},
                 {},
                 1,
                 1,
                 {"1.json", "2.json", "3.json"},
                 {{nameB, "fine"}}},
        LoadCase{"TwoFilesWithTheSameName",
                 {{"1.json", item(5, "first", nameA)}, {"2.json", item(6, "second", nameA)}},
                 {},
                 2,
                 1,
                 {"2.json"},
                 {{nameA, "first"}}},
        LoadCase{"EmptyBinaryAndWrongTypes",
                 {{"e.json", ""},
                  {"b.json", std::string("\x00\xFF\xFE{", 4)},
                  {"n.json", "{\"sequence\":-1,\"contents\":\"x\",\"filename\":\"" + nameA + "\"}"},
                  {"a.json", "[1,2]"},
                  {"d.json", "{\"sequence\":1,\"x\":" + std::string(1'000'000, '[')},
                  {"ok.json", item(1, "ok", nameC)}},
                 {},
                 1,
                 1,
                 {"a.json", "b.json", "d.json", "e.json", "n.json"},
                 {{nameC, "ok"}}}),
    [](const ::testing::TestParamInfo<LoadCase>& param) { return param.param.name; });

// A name taken by other bytes keeps its note out; the same bytes, or a free name, do not.
TEST(NoteQueue, BlockedNamesAreThoseTakenByADifferentFile) {
    // All three notes are queued before the vault gets its foreign files, so A and C are blocked
    // by what is there now and not by anything known at enqueue time.
    QueueBench bench;
    bench.queue.enqueue("# A\n", nameA);
    bench.queue.enqueue("# B\n", nameB);
    bench.queue.enqueue("# C\n", nameC);
    writeTextFile(bench.vault / nameA, "someone else's A\n");
    writeTextFile(bench.vault / nameC, "someone else's C\n");
    EXPECT_EQ(bench.queue.blockedFilenames(bench.vault), (std::vector<std::string>{nameA, nameC}));

    // A blocked note does not stop the flush: A is passed over, B is written and C is passed over,
    // and both blocked notes are still reported afterwards.
    EXPECT_EQ(bench.queue.flush(bench.vault), 1) << "only B is written";
    EXPECT_EQ(bench.queue.blockedFilenames(bench.vault), (std::vector<std::string>{nameA, nameC}));
    // The two ways out of a block are set up together. C now holds equal bytes, so its record is
    // dropped without a write, and A's name is free, so A is written. That is why the next flush
    // returns 1 while the queue ends up empty.
    writeTextFile(bench.vault / nameC, "# C\n"); // the same note arrived another way
    std::filesystem::remove(bench.vault / nameA);
    EXPECT_TRUE(bench.queue.blockedFilenames(bench.vault).empty());
    EXPECT_EQ(bench.queue.flush(bench.vault), 1);
    EXPECT_EQ(bench.queue.pendingCount(), 0);
    // Asking about a vault folder that does not exist gives an empty list and not an exception.
    EXPECT_TRUE(bench.queue.blockedFilenames(bench.tmp / "missing").empty());
}

// The notes a flush leaves in the vault are named, whether it wrote them or found them there;
// one kept out by a different file of its name is not.
TEST(NoteQueue, AFlushNamesTheNotesNowInTheVault) {
    // Each note meets a different vault: A's name is free, B's holds the same bytes and C's holds
    // other bytes. So one note is written, two have landed and one stays pending.
    QueueBench bench;
    bench.queue.enqueue("# A\n", nameA);
    bench.queue.enqueue("# B\n", nameB);
    bench.queue.enqueue("# C\n", nameC);
    writeTextFile(bench.vault / nameB, "# B\n");
    writeTextFile(bench.vault / nameC, "someone else's C\n");
    const NoteQueue::FlushResult result = bench.queue.flushNotes(bench.vault);
    // The count of writes and the list of landed names differ on purpose: B is in the vault
    // without having been written by this flush.
    EXPECT_EQ(result.written, 1);
    EXPECT_EQ(result.landed, (std::vector<std::string>{nameA, nameB}));
    EXPECT_EQ(bench.queue.pendingCount(), 1);
}

// A note is taken back only under its name and only with the text it was queued with; others
// of that name, and other notes, stay queued.
TEST(NoteQueue, RemoveAsQueuedTakesBackOnlyTheNoteOfThatNameAndText) {
    QueueBench bench;
    // The digest of the text is the second half of the key, as lower-level file names and
    // sequences are not known to the caller.
    const auto first = WatchFileDigest::ofBytes("# A\n")->hexadecimal();
    EXPECT_FALSE(bench.queue.removeAsQueued(nameA, first)) << "no folder yet";
    // The three notes separate the two halves of the key: the second shares the name but not the
    // text, and the third shares the text but not the name. Matching on one half alone would
    // remove too much.
    bench.queue.enqueue("# A\n", nameA);
    bench.queue.enqueue("# A, edited\n", nameA);
    bench.queue.enqueue("# A\n", nameB);

    EXPECT_TRUE(bench.queue.removeAsQueued(nameA, first));

    EXPECT_EQ(bench.queue.pendingCount(), 2);
    EXPECT_FALSE(bench.queue.removeAsQueued(nameA, first)) << "already taken back";
    // Both survivors are delivered, which shows that the removal took the right record and not
    // just one of three.
    EXPECT_EQ(bench.queue.flush(bench.vault), 2);
    EXPECT_EQ(readTextFile(bench.vault / nameA), "# A, edited\n");
    EXPECT_EQ(readTextFile(bench.vault / nameB), "# A\n");
    // A false result tells the caller that there was nothing to take back, here because the note
    // has already left the queue for the vault.
    EXPECT_FALSE(bench.queue.removeAsQueued(nameB, first)) << "a flush took it into the vault";
}

// A memo imported while only its first part had arrived and the vault was unplugged: its note
// waits in the real queue, wired to the processor as the application does. The whole file's
// note, written once the vault is back, takes its place: one note, nothing left queued.
TEST(NoteQueue, TheWholeMemosNoteTakesThePlaceOfItsFirstPartsQueuedNote) {
    test::ImportScene scene;
    const NoteQueue queue(scene.queue);
    auto operations = scene.operations();
    // The replacement argument is ignored because the note queued here is the memo's first one.
    // The whole note is written straight to the vault later in this test and retracts the queued
    // one through removeFromQueue.
    operations.onVaultUnwritable = [&](const std::string& text, const std::string& name,
                                       const std::optional<WatchFolderLedger::Replacement>&) {
        queue.enqueue(text, name);
    };
    // These two callbacks let the processor see and undo what it queued. Without the removal the
    // first part's note would stay queued and a later flush would put a second note into the
    // vault.
    operations.noteExistsInQueue = [&](const std::string& name) { return queue.contains(name); };
    operations.removeFromQueue = [&](const std::string& name, const std::string& sha256) {
        return queue.removeAsQueued(name, sha256);
    };
    const auto file = scene.watch / "memo.wav";
    test::writeToneWav(file);
    // No folder is created at this path, so writing the note fails and the processor turns to
    // onVaultUnwritable. The destination is changed after the operations were taken from the
    // scene, and the test relies on the processor seeing the change.
    scene.destination = scene.base / "Unplugged";

    WatchFileProcessor processor(operations);
    const auto first = scene.importWhileItGrows(processor, file);

    // These are assertions that stop the test, because the second half means nothing unless a
    // first note is queued and the memo is still in the watch folder.
    ASSERT_EQ(first.kind, WatchFileOutcome::Kind::queued) << first.description();
    ASSERT_EQ(queue.pendingCount(), 1);
    ASSERT_TRUE(std::filesystem::exists(file)) << "a file that grew stays for its whole import";
    scene.destination = scene.vault;

    // A second processor is used, so what it knows about the first import has to come from the
    // ledger, the queue and the vault, not from the memory of the first processor.
    const auto whole = WatchFileProcessor(operations).process(file, *scene.ledger);

    ASSERT_EQ(whole.kind, WatchFileOutcome::Kind::processed) << whole.description();
    EXPECT_EQ(queue.pendingCount(), 0) << "the first part's note is still queued";
    // With the first part's note taken back there is nothing to deliver, and the vault keeps just
    // the note the processor wrote.
    EXPECT_EQ(queue.flush(scene.vault), 0);
    EXPECT_EQ(scene.notes(), std::vector<std::string>{whole.noteURL.filename().string()});
    // The size last given to the transcriber equals that of the file in the Trash, so the whole
    // memo was heard and not just its first part.
    EXPECT_EQ(scene.transcriber->calls().back().sizeBytes,
              std::filesystem::file_size(test::trashFilesFolder() / "memo.wav"));
}

// Gives the lower-level digest as the hexadecimal text that queue records store for an earlier
// note.
std::string sha256Of(const std::string& text) {
    return WatchFileDigest::ofBytes(text)->hexadecimal();
}

// Every file in the vault and below, hidden ones too, with what it holds.
std::map<std::string, std::string> vaultFiles(const std::filesystem::path& vault) {
    std::map<std::string, std::string> files;
    // Folders are not entered in the map, so an empty one does not disturb a comparison, while a
    // forgotten hidden file makes it fail.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(vault))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(vault).string()] = readTextFile(entry.path());
    return files;
}

// A whole memo's note queued to take the place of its first part's note, and the vault a
// flush meets: what is there afterwards, hidden files included.
struct ReplacingCase {
    std::string name;
    std::string queuedAs;                           // the queued note's own name
    std::map<std::string, std::string> vaultBefore; // relative path -> text
    // When true, the rename given to the queue refuses the atomic exchange of two files, and the
    // same end state has to be reached with plain renames.
    bool driveCannotExchange = false;
    std::map<std::string, std::string> vaultAfter;
    std::vector<std::string> landed;
    // Names of earlier notes that were left alone because their text no longer matches the
    // recorded digest.
    std::vector<std::string> keptEdited;
    // It is 0 only where a stopped flush had already put the whole text in place, so that cleaning
    // up is all that remains.
    int written = 1;
};

// The two texts have different digests, and the digest of this one is what the queued record
// stores. An earlier note counts as unchanged when its bytes still give that digest.
const std::string firstPart = "# Memo\nfirst part\n";
const std::string wholeMemo = "# Memo\nfirst part, and the rest\n";
const std::string noteA2 = "2026-03-05-1407-0000-standup.md"; // beside A, suffix from the UUID
// The middle of this name is the queue file's name without its extension. A flush can therefore
// recognise its own leftover from an earlier, interrupted run.
const std::string hiddenWhole = ".sorvel-whole-1-00000000-0000-4000-8000-000000000000.md";

class NoteQueueReplacing : public ::testing::TestWithParam<ReplacingCase> {};

TEST_P(NoteQueueReplacing, TheWholeNoteTakesTheUnchangedEarlierNotesPlace) {
    // The record always names A as the note to replace. What varies is the name the whole note was
    // queued under and the state in which the vault is found.
    const ReplacingCase& c = GetParam();
    QueueBench bench;
    std::filesystem::create_directories(bench.folder);
    // A fixed queue file name, so that a stopped flush's hidden leftover can be planted.
    writeTextFile(bench.folder / "1-00000000-0000-4000-8000-000000000000.json",
                  json{{"sequence", 1},
                       {"contents", wholeMemo},
                       {"filename", c.queuedAs},
                       {"replacesNote", nameA},
                       {"replacesNoteSha256", sha256Of(firstPart)}}
                      .dump());
    for (const auto& [name, text] : c.vaultBefore) {
        // Some cases place a note in a subfolder such as Memos, which has to exist before the file
        // can be written.
        std::filesystem::create_directories((bench.vault / name).parent_path());
        writeTextFile(bench.vault / name, text);
    }
    NoteReplacement::Rename rename = NoteReplacement::systemRename;
    if (c.driveCannotExchange)
        rename = [](const std::filesystem::path& from, const std::filesystem::path& to,
                    unsigned int flags) {
            // The exchange is asked for with non-zero flags and gets EINVAL, as on a file system
            // that does not support it. Calls with flags of 0 still reach the real rename.
            return flags != 0 ? EINVAL : NoteReplacement::systemRename(from, to, flags);
        };
    std::vector<std::string> lines;
    // No clock is passed, as the record is planted by hand and nothing is enqueued through this
    // queue. The last argument collects the messages meant for the user.
    const NoteQueue queue(bench.folder, VaultWriter(), nullptr, rename,
                          [&](const std::string& line) { lines.push_back(line); });

    const auto result = queue.flushNotes(bench.vault);

    // The complete content of the vault is compared, so a hidden file left behind or a second copy
    // of the note fails the case.
    EXPECT_EQ(vaultFiles(bench.vault), c.vaultAfter);
    EXPECT_EQ(result.landed, c.landed);
    EXPECT_EQ(result.keptEdited, c.keptEdited);
    // The user is told where the whole note went when the edited note kept its place.
    EXPECT_EQ(lines.size(), c.keptEdited.size());
    // The message has to name the place where the whole note went, because the user would
    // otherwise find the edited note and not know that a fuller one lies beside it.
    for (const auto& line : lines)
        EXPECT_NE(line.find("is kept, and the whole memo's note " + result.landed.front()),
                  std::string::npos)
            << line;
    EXPECT_EQ(result.written, c.written);
    EXPECT_EQ(queue.pendingCount(), 0);
    // The whole note never stays blocked by the earlier one: if its own name is held by the edited
    // note, it gets another name.
    EXPECT_TRUE(queue.blockedFilenames(bench.vault).empty());
}

// An unchanged earlier note is overwritten where it lies: in RenamedAndMovedByItsUser it is found
// by its digest under Memos. An edited one is kept. With the queued name B free, the whole note
// goes there; in EditedHoldingTheQueuedName that name is A, so the note lands as noteA2. In
// StoppedAfterTheExchange the hidden file holds the displaced first part, and the flush removes it
// and reports A as landed with 0 written.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoteQueueReplacing,
    ::testing::Values(
        ReplacingCase{"UnchangedUnderItsName",
                      nameB,
                      {{nameA, firstPart}},
                      false,
                      {{nameA, wholeMemo}},
                      {nameA},
                      {}},
        // Queued under the earlier note's own name (planned while the vault was away).
        ReplacingCase{"UnchangedHoldingTheQueuedName",
                      nameA,
                      {{nameA, firstPart}},
                      false,
                      {{nameA, wholeMemo}},
                      {nameA},
                      {}},
        ReplacingCase{"DriveThatCannotExchange",
                      nameB,
                      {{nameA, firstPart}},
                      true,
                      {{nameA, wholeMemo}},
                      {nameA},
                      {}},
        ReplacingCase{"RenamedAndMovedByItsUser",
                      nameB,
                      {{"Memos/" + nameC, firstPart}},
                      false,
                      {{"Memos/" + nameC, wholeMemo}},
                      {"Memos/" + nameC},
                      {}},
        ReplacingCase{"EditedIsKeptAndTheWholeNoteGoesBeside",
                      nameB,
                      {{nameA, firstPart + "my words\n"}},
                      false,
                      {{nameA, firstPart + "my words\n"}, {nameB, wholeMemo}},
                      {nameB},
                      {nameA}},
        ReplacingCase{"EditedHoldingTheQueuedName",
                      nameA,
                      {{nameA, firstPart + "my words\n"}},
                      false,
                      {{nameA, firstPart + "my words\n"}, {noteA2, wholeMemo}},
                      {noteA2},
                      {nameA}},
        ReplacingCase{"GoneFromTheVault", nameB, {}, false, {{nameB, wholeMemo}}, {nameB}, {}},
        // A flush stopped after writing the hidden note, and one stopped between the exchange
        // and the removal of what it displaced.
        ReplacingCase{"StoppedBeforeTheSwap",
                      nameB,
                      {{nameA, firstPart}, {hiddenWhole, wholeMemo}},
                      false,
                      {{nameA, wholeMemo}},
                      {nameA},
                      {}},
        ReplacingCase{"StoppedBeforeTheSwapThenEdited",
                      nameB,
                      {{nameA, firstPart + "my words\n"}, {hiddenWhole, wholeMemo}},
                      false,
                      {{nameA, firstPart + "my words\n"}, {nameB, wholeMemo}},
                      {nameB},
                      {nameA}},
        ReplacingCase{"StoppedAfterTheExchange",
                      nameB,
                      {{nameA, wholeMemo}, {hiddenWhole, firstPart}},
                      false,
                      {{nameA, wholeMemo}},
                      {nameA},
                      {},
                      0}),
    [](const auto& info) { return info.param.name; });

// Notes go to a folder inside the vault, and the earlier note's place is kept relative to the
// vault: the whole note lands where that note lies now, in or out of the notes folder, and a
// stop after the swap leaves one note there.
TEST(NoteQueue, AWholeNoteTakesTheEarlierNotesPlaceAnywhereInTheVault) {
    // Here the folder being flushed and the vault are different folders, so each path in a case is
    // relative to the vault and not to Notes.
    struct Case {
        std::string name;
        std::string recordedPlace;                      // relative to the vault
        std::map<std::string, std::string> vaultBefore; // relative to the vault -> text
        std::string landsAt;                            // relative to the vault
        int written = 1;
    };
    // In the last case the swap was done in Notes and the user then filed the whole note in
    // Archive. The flush has to recognise the whole text there and remove the displaced first part
    // still hidden in Notes, without writing a third file.
    const std::vector<Case> cases = {
        {"where it was last seen, in a subfolder",
         "Errands/" + nameC,
         {{"Errands/" + nameC, firstPart}},
         "Errands/" + nameC},
        {"filed out of the notes folder since",
         "Notes/" + nameA,
         {{"Archive/" + nameA, firstPart}},
         "Archive/" + nameA},
        {"filed out of the notes folder, renamed",
         "Notes/" + nameA,
         {{"Archive/2026/" + nameC, firstPart}},
         "Archive/2026/" + nameC},
        {"stopped after the swap, then filed",
         "Notes/" + nameA,
         {{"Archive/" + nameA, wholeMemo}, {"Notes/" + hiddenWhole, firstPart}},
         "Archive/" + nameA,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueBench bench;
        const auto notes = bench.vault / "Notes";
        std::filesystem::create_directories(notes);
        std::filesystem::create_directories(bench.folder);
        // The whole note's own name is B in each case. None of them expects B in the vault,
        // because an unchanged earlier note is found each time.
        writeTextFile(bench.folder / "1-00000000-0000-4000-8000-000000000000.json",
                      json{{"sequence", 1},
                           {"contents", wholeMemo},
                           {"filename", nameB},
                           {"replacesNote", c.recordedPlace},
                           {"replacesNoteSha256", sha256Of(firstPart)}}
                          .dump());
        for (const auto& [name, text] : c.vaultBefore) {
            std::filesystem::create_directories((bench.vault / name).parent_path());
            writeTextFile(bench.vault / name, text);
        }
        // The last argument supplies the vault root. Recorded places are relative to it, and it
        // has to be known for a note outside the flushed Notes folder to be found.
        const NoteQueue queue(bench.folder, VaultWriter(), nullptr, NoteReplacement::systemRename,
                              nullptr, [&] { return std::optional(bench.vault); });

        const auto result = queue.flushNotes(notes);

        EXPECT_EQ(vaultFiles(bench.vault),
                  (std::map<std::string, std::string>{{c.landsAt, wholeMemo}}));
        // Landed names are relative to the flushed folder, so a note outside it is reported with a
        // leading "..": for the second case this is "../Archive/" followed by A's name.
        EXPECT_EQ(result.landed, std::vector<std::string>{
                                     (bench.vault / c.landsAt).lexically_relative(notes).string()});
        EXPECT_EQ(result.written, c.written);
        EXPECT_EQ(queue.pendingCount(), 0);
    }
}

namespace {

// Renders a real note, because the test below takes a NoteIdentity from the text. Title, language,
// model and date are fixed, so the first and the whole note differ in their segments and suffix
// alone.
std::string renderedMemo(std::vector<MergedSegment> segments, std::string suffix) {
    NoteMetadata metadata;
    metadata.title = "Groceries";
    metadata.detectedLanguage = "en";
    metadata.whisperModel = "small";
    return NoteRenderer::render({.noteTemplate = NoteTemplate::varnistel,
                                 .segments = std::move(segments),
                                 .metadata = metadata,
                                 .noteDate = 1772719629.0,
                                 .noteIDSuffix = std::move(suffix),
                                 .kind = NoteKind::voiceNote});
}

} // namespace

// The earlier note is found by its identity too, which the queue keeps: one its user renamed or
// filed and wrote into is kept with the whole note beside it, not taken for deleted.
TEST(NoteQueue, AnEarlierNoteItsUserRenamedFiledOrWroteIntoIsFoundByItsIdentity) {
    struct Row {
        const char* situation;
        std::string place; // relative to the vault
        bool writtenInto;
    };
    // The queue is told the same original place in each row, Notes with A's name. The rows then
    // vary where the note really lies and whether its text still has the recorded digest.
    const std::vector<Row> rows = {
        {"untouched", "Notes/" + nameA, false},
        {"renamed", "Notes/Mine.md", false},
        {"filed in a folder", "Archive/2026/" + nameA, false},
        {"renamed and written into", "Notes/Mine.md", true},
        {"filed and written into", "Archive/Mine.md", true},
    };
    const auto first = renderedMemo({{"Me", 0.0, 2.0, "Buy bread."}}, "a1b2");
    const auto whole =
        renderedMemo({{"Me", 0.0, 2.0, "Buy bread."}, {"Me", 2.0, 4.0, "And milk."}}, "c3d4");
    // The added line changes the digest. In the rows that use this text the file has also moved,
    // so neither the place nor the digest leads to it and the identity has to.
    const auto mine = first + "\n\nFrom the corner shop.\n";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        QueueBench bench;
        const auto notes = bench.vault / "Notes";
        std::filesystem::create_directories(notes);
        std::filesystem::create_directories((bench.vault / row.place).parent_path());
        writeTextFile(bench.vault / row.place, row.writtenInto ? mine : first);
        const NoteQueue queue(bench.folder, VaultWriter(), nullptr, NoteReplacement::systemRename,
                              nullptr, [&] { return std::optional(bench.vault); });
        // The queue folder is not created beforehand; enqueue does that. The digest and identity
        // are those of the note as first written, not of what the user made of it.
        queue.enqueue(whole, nameB,
                      NoteQueue::EarlierNote{.place = "Notes/" + nameA,
                                             .sha256 = sha256Of(first),
                                             .identity = NoteIdentity::of(first)});

        const auto result = queue.flushNotes(notes);

        // An untouched text is replaced where it lies, under the name the user gave it. One
        // written into stays as it is, and the whole note goes to Notes under its own name B.
        std::map<std::string, std::string> expected = {{row.place, whole}};
        std::vector<std::string> keptEdited;
        if (row.writtenInto) {
            expected = {{row.place, mine}, {"Notes/" + nameB, whole}};
            // Like landed names, kept names are relative to the flushed folder: "Mine.md" for the
            // note renamed in Notes, "../Archive/Mine.md" for the filed one.
            keptEdited = {(bench.vault / row.place).lexically_relative(notes).string()};
        }
        EXPECT_EQ(vaultFiles(bench.vault), expected);
        EXPECT_EQ(result.keptEdited, keptEdited);
        EXPECT_EQ(result.written, 1);
        EXPECT_EQ(queue.pendingCount(), 0);
    }
}

// A queue file naming an earlier note outside the vault folder, or without a digest, is never
// delivered; one without any earlier note is read as before.
TEST(NoteQueue, AnEarlierNoteOutsideTheFolderIsRefused) {
    QueueBench bench;
    // The four places break the rule in different ways: a leading "..", a path that climbs out
    // halfway, an absolute path and a hidden file. The second enters Notes, returns to the vault
    // and then leaves it.
    for (const auto* place : {"../a.md", "Notes/../../a.md", "/a.md", "Notes/.hidden.md"})
        EXPECT_THROW(bench.queue.enqueue("x", nameB, NoteQueue::EarlierNote{place, sha256Of("a")}),
                     std::invalid_argument)
            << place;
    // A SHA-256 digest has 64 hexadecimal digits, so "abc" can never match a note and is refused
    // at once.
    EXPECT_THROW(bench.queue.enqueue("x", nameB, NoteQueue::EarlierNote{nameA, "abc"}),
                 std::invalid_argument);
    std::filesystem::create_directories(bench.folder);
    // The same rules hold for records read from disk, which did not pass through enqueue. This one
    // names a place above the vault.
    writeTextFile(bench.folder / "1.json", json{{"sequence", 1},
                                                {"contents", "x"},
                                                {"filename", nameB},
                                                {"replacesNote", "../" + nameA},
                                                {"replacesNoteSha256", sha256Of("a")}}
                                               .dump());
    // This one names an earlier note but gives no digest, so there would be no way to tell whether
    // that note was edited.
    writeTextFile(
        bench.folder / "2.json",
        json{{"sequence", 2}, {"contents", "y"}, {"filename", nameC}, {"replacesNote", nameA}}
            .dump());
    EXPECT_EQ(bench.queue.pendingCount(), 0);
    // Such a record is passed over as a whole. It is not delivered as an ordinary note either,
    // which could leave it beside the note it was meant to replace.
    EXPECT_EQ(bench.queue.flush(bench.vault), 0);
    EXPECT_TRUE(vaultFiles(bench.vault).empty());
}

// A grown memo's whole note made while the vault had gone away waits in the real queue with
// the first note it replaces; once the vault is back the flush leaves one note, the whole one,
// under the first note's name, or under the name its user gave it, and the first note's one
// history record follows it.
TEST(NoteQueue, AWholeMemosNoteQueuedWhileTheVaultWasAwayTakesTheFirstNotesPlace) {
    // Both rounds use the same Trash folder and the same memo name. Emptying it first makes sure
    // that the memo.wav looked at in the end is the one from this round.
    for (const bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "renamed by its user" : "as written");
        // The Trash is told of below by what it holds.
        std::filesystem::remove_all(test::trashFilesFolder().parent_path());
        test::ImportScene scene;
        const NoteQueue queue(scene.queue);
        auto operations = scene.operations();
        operations.onVaultUnwritable =
            [&](const std::string& text, const std::string& name,
                const std::optional<WatchFolderLedger::Replacement>& replaces) {
                // Passes on what the processor knows about the first note, field by field. A memo
                // without an earlier note gives nullopt and is queued as an ordinary note.
                queue.enqueue(
                    text, name,
                    replaces ? std::optional(NoteQueue::EarlierNote{.place = replaces->place,
                                                                    .sha256 = replaces->sha256,
                                                                    .identity = replaces->identity})
                             : std::nullopt);
            };
        operations.noteExistsInQueue = [&](const std::string& name) {
            return queue.contains(name);
        };
        operations.removeFromQueue = [&](const std::string& name, const std::string& sha256) {
            return queue.removeAsQueued(name, sha256);
        };
        const auto file = scene.watch / "memo.wav";
        test::writeToneWav(file);

        // The temporary shared pointer keeps the processor alive until this full expression ends,
        // which covers the whole call.
        const auto first =
            scene.importWhileItGrows(*std::make_shared<WatchFileProcessor>(operations), file);
        ASSERT_EQ(first.kind, WatchFileOutcome::Kind::processed) << first.description();
        ASSERT_TRUE(std::filesystem::exists(file)) << "a file that grew stays for its whole import";
        // The application's history of the memo's note.
        const NoteHistoryStore history(scene.base / "history");
        history.record(QUrl::fromLocalFile(QString::fromStdString(first.noteURL.string())),
                       NoteHistoryKind::voiceNote, 1772719629.0);
        // Digest and identity are read before the rename below, while the note still lies under
        // the name it was written with.
        const auto firstSha256 = WatchFileDigest::ofFile(first.noteURL)->hexadecimal();
        const auto firstIdentity = NoteIdentity::ofFile(first.noteURL);
        // In the renamed round the user's change is made behind the back of history, ledger and
        // queue, so they still hold the old name when the whole note is made.
        const auto place = renamed ? scene.vault / "Groceries (mine).md" : first.noteURL;
        if (renamed)
            std::filesystem::rename(first.noteURL, place);
        const auto placeName = place.filename().string();
        const auto placeURL = QUrl::fromLocalFile(QString::fromStdString(place.string()));

        // The drive leaves while the whole memo is heard.
        const auto away = scene.base / "Away";
        // Runs while the transcriber is at work, so the vault is there when the import begins and
        // gone when the note is to be written. The check makes a repeated call harmless once the
        // folder has been moved.
        scene.transcriber->during = [&](const std::filesystem::path&) {
            if (std::filesystem::exists(scene.vault))
                std::filesystem::rename(scene.vault, away);
        };
        // And the memo cannot go to the Trash yet: it stays for another pass.
        scene.trashMove = [](const std::filesystem::path&) {
            throw std::runtime_error("the Trash is not there");
        };
        // The note is queued, but the memo could not be moved away, so the outcome is
        // cleanupPending and the file stays in the watch folder for the next pass.
        const auto whole = WatchFileProcessor(operations).process(file, *scene.ledger);
        ASSERT_EQ(whole.kind, WatchFileOutcome::Kind::cleanupPending) << whole.description();
        ASSERT_EQ(queue.pendingCount(), 1);
        // That pass finds the whole note queued and leaves with it: no second whole note.
        scene.trashMove = PipelineRunner::defaultTrashMove();
        // The vault is still away here. The pass has to notice the queued whole note by itself:
        // the pending count stays 1 and the transcriber's calls stay at 2, one for the first part
        // and one for the whole.
        const auto after = WatchFileProcessor(operations).process(file, *scene.ledger);
        EXPECT_EQ(after.kind, WatchFileOutcome::Kind::queued) << after.description();
        ASSERT_EQ(queue.pendingCount(), 1);
        EXPECT_EQ(scene.transcriber->calls().size(), 2u);
        // Read now because the flush removes the record. It is compared with the landed note
        // further down.
        const auto wholeText = readTextFile(itemFilesIn(scene.queue).front());
        // The queued whole note is the first note's: it gets no record of its own, and the week
        // counts the memo once while the vault is away.
        EXPECT_TRUE(queue.replacesAnEarlierNote(after.noteFilename));
        // A name that is not in the queue gives false, not an error.
        EXPECT_FALSE(queue.replacesAnEarlierNote("2026-03-05-1407-ffff-another.md"));

        std::filesystem::rename(away, scene.vault);
        // The flush looks for the first note under its old place and, if it was renamed, elsewhere
        // in the vault. It then puts the whole text there.
        const auto flushed = queue.flushNotes(scene.vault);

        EXPECT_EQ(flushed.written, 1);
        EXPECT_EQ(flushed.landed, std::vector<std::string>{placeName});
        ASSERT_EQ(flushed.tookPlaces.size(), 1u);
        // The map is keyed by the landed name and gives the marks of the note whose place was
        // taken. They must be those of the first note and not of the whole one, since the history
        // still knows the memo by them.
        const auto& earlier = flushed.tookPlaces.at(placeName);
        EXPECT_EQ(earlier.sha256, firstSha256);
        EXPECT_EQ(earlier.identity, firstIdentity);
        // Landed, it is recorded as the application does: the first note's one record follows
        // it, though nothing saw it under its user's name before.
        history.relocate(placeURL);
        // The old marks let the history find the first note's record and bring it up to date.
        // Without a match this call would add a second record for the same memo.
        history.record(
            placeURL, NoteHistoryKind::voiceNote, 1772719700.0,
            NoteHistoryStore::NoteMarks{.identity = earlier.identity, .sha256 = earlier.sha256});
        const auto records = history.recent(8);
        ASSERT_EQ(records.size(), 1u);
        // The one record now carries the digest and identity of the whole note, read from the file
        // as it lies in the vault.
        EXPECT_EQ(records[0].sha256, WatchFileDigest::ofFile(place)->hexadecimal());
        EXPECT_EQ(records[0].identity, NoteIdentity::ofFile(place));
        // A place last seen is stored only in the renamed round, where the note lies somewhere
        // else than first recorded.
        EXPECT_EQ(records[0].lastSeenURL, renamed ? std::optional(placeURL) : std::nullopt);
        EXPECT_EQ(queue.pendingCount(), 0);
        EXPECT_EQ(vaultFiles(scene.vault).size(), 1u) << "no second note and no hidden leftover";
        ASSERT_EQ(scene.notes(), std::vector<std::string>{placeName});
        // The landed file holds exactly the text that was queued, with nothing changed on the way.
        EXPECT_EQ(json::parse(wholeText)["contents"], readTextFile(place));
        EXPECT_EQ(scene.transcriber->calls().back().sizeBytes,
                  std::filesystem::file_size(test::trashFilesFolder() / "memo.wav"))
            << "the whole file was heard and went to the Trash";
        // The pass that found the queued note also finished the cleanup that had failed before, so
        // the memo has left the watch folder.
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

// Answers must reflect the files as they are at each call. Anything remembered from an earlier
// call has to be dropped when a record is replaced, damaged, restored or removed.
TEST(NoteQueue, CountsAndLookupsFollowFilesChangedBehindTheirBack) {
    QueueBench bench;
    std::filesystem::create_directories(bench.folder);
    writeItem(bench.folder / "1.json", 1, "one", nameA);
    EXPECT_EQ(bench.queue.pendingCount(), 1);
    EXPECT_TRUE(bench.queue.contains(nameA));
    // The folder lists the same file name as before, so noticing this change takes more than
    // comparing names.
    writeItem(bench.folder / "1.json", 1, "one, renamed", nameB); // replaced under the same name
    EXPECT_FALSE(bench.queue.contains(nameA));
    EXPECT_TRUE(bench.queue.contains(nameB));
    writeTextFile(bench.folder / "1.json", "damaged");
    EXPECT_EQ(bench.queue.pendingCount(), 0);
    writeItem(bench.folder / "1.json", 1, "one", nameA);
    EXPECT_EQ(bench.queue.pendingCount(), 1);
    std::filesystem::remove(bench.folder / "1.json");
    EXPECT_EQ(bench.queue.pendingCount(), 0);
    EXPECT_FALSE(bench.queue.contains(nameA));
}

// The same accented letter is stored once as C3 A9 and once as a plain e followed by the combining
// accent CC 81. Both spellings must find the note, while the capital letter C3 89 is a different
// name.
TEST(NoteQueue, ContainsComparesComposedFormsAndKeepsCase) {
    QueueBench bench;
    const std::string composed = "2026-03-05-1407-a1b2-caf\xC3\xA9.md";
    const std::string decomposed = "2026-03-05-1407-a1b2-cafe\xCC\x81.md";
    bench.queue.enqueue("x", decomposed);
    EXPECT_TRUE(bench.queue.contains(composed));
    EXPECT_TRUE(bench.queue.contains(decomposed));
    EXPECT_FALSE(bench.queue.contains("2026-03-05-1407-a1b2-CAF\xC3\x89.md"));
}

// The first two names do not have the planned note shape, and the third text ends in a lone E9
// byte, which is not valid UTF-8 and so cannot be stored as JSON text. Refusing them at enqueue
// tells the caller at once, where a stored record would just be skipped by each flush.
TEST(NoteQueue, RefusesWhatCouldNeverBeFlushedAndWritesNothing) {
    QueueBench bench;
    EXPECT_THROW(bench.queue.enqueue("x", "../escape.md"), std::invalid_argument);
    EXPECT_THROW(bench.queue.enqueue("x", "notes.md"), std::invalid_argument);
    EXPECT_THROW(bench.queue.enqueue("caf\xE9", nameA), std::invalid_argument);
    EXPECT_TRUE(itemFilesIn(bench.folder).empty());
}

TEST(NoteQueue, AFolderThatCannotBeCreatedFailsTheEnqueue) {
    QueueBench bench;
    writeTextFile(bench.tmp / "blocker", "a file where the folder should be");
    // The parent of the queue folder is a regular file, so no folder can be made below it.
    // Constructing the queue still succeeds, and the error appears at the first enqueue.
    const NoteQueue queue(bench.tmp / "blocker" / "queue");
    EXPECT_THROW(queue.enqueue("x", nameA), std::system_error);
}

// A note of 10 MiB has to come through whole. The foreign file is just as large and holds control
// bytes that are not JSON, so it is neither counted nor removed.
TEST(NoteQueue, ALargeNoteAndALargeForeignFile) {
    QueueBench bench;
    const std::string large(10 * 1024 * 1024, 'a');
    bench.queue.enqueue(large, nameA);
    std::filesystem::create_directories(bench.folder);
    writeTextFile(bench.folder / "junk.json", std::string(10 * 1024 * 1024, '\x01'));
    EXPECT_EQ(bench.queue.pendingCount(), 1);
    EXPECT_EQ(bench.queue.flush(bench.vault), 1);
    EXPECT_EQ(readTextFile(bench.vault / nameA), large);
    EXPECT_TRUE(std::filesystem::exists(bench.folder / "junk.json"));
}

// A time of -5 s would give a negative sequence, which the unsigned number in the record cannot
// hold. It is raised to 0, and the file name starts with "0-" accordingly.
TEST(NoteQueue, AClockBefore1970GivesSequenceZero) {
    TemporaryDirectory tmp("queue");
    const NoteQueue queue(tmp / "queue", VaultWriter(), std::make_shared<FixedClock>(-5.0));
    queue.enqueue("x", nameA);
    const auto files = itemFilesIn(tmp / "queue");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().substr(0, 2), "0-");
    EXPECT_EQ(json::parse(readTextFile(files[0]))["sequence"], 0);
}

TEST(NoteQueue, DefaultFolderIsUnderTheDataHome) {
    ::setenv("XDG_DATA_HOME", (test::testRoot() / "data-home").c_str(), 1);
    // The variable has to be set before this call, which reads it. It stays set for the rest of
    // the process.
    const auto folder = NoteQueue::defaultQueueDirectory();
    EXPECT_EQ(folder, test::testRoot() / "data-home" / "Sorvel" / "queue");
    // Asking for the default folder also creates it.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

} // namespace
} // namespace sorvel
