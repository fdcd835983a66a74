/*
 * Checks how the store records, reads and expires dictation entries, and the exact files it leaves
 * behind. A test seeds the folder, builds a store, whose construction runs a first retention pass,
 * then records or runs another pass and compares folder, Trash, revision and warning. Time comes
 * from the fixture's clock and expiry is fired by hand, except in the last test, which uses the
 * real clock and timer. Where a file has to be read before it is moved away, its move is refused
 * first and allowed later.
 */
#include "DictationHistoryStoreTestSupport.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QDateTime>
#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::entryJson;
using test::fileNames;
using test::HistoryFixture;
using test::historyTestNow;
using test::readTextFile;
using test::trashFiles;
using test::trashInfo;
using test::writeEntry;
using test::writeEntryFile;
using test::writeTextFile;
using Mode = DictationHistoryMode;
using RecordResult = DictationHistoryRecordResult;

// Added to a stored date to get seconds since 1970, and subtracted when writing one.
constexpr double referenceOffset = 978307200.0;
constexpr double day = 86400.0;

// Leaves out the mode file, the marker and foreign files; the names keep the sorted order of
// fileNames.
std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& name : fileNames(folder))
        if (DictationHistoryStore::isEntryFileName(name))
            names.push_back(name);
    return names;
}

// The fixture base gives each test its own clock, refusals and recorded waits.
class DictationHistoryStoreTest : public ::testing::Test, public HistoryFixture {};

// The path is expected to come from XDG_DATA_HOME, so the variable must be set when the tests run.
// The folder is there before a store has been built.
TEST_F(DictationHistoryStoreTest, DefaultFolderIsUnderTheDataFolder) {
    EXPECT_EQ(folder, fs::path(std::getenv("XDG_DATA_HOME")) / "Sorvel" / "dictation" / "history");
    EXPECT_TRUE(fs::is_directory(folder));
}

// Fixes the format on disk in full: file name, key set, number units and escaping. Files already
// saved depend on it, so a change here is a change of format.
TEST_F(DictationHistoryStoreTest, RecordWritesTheExactEntryFile) {
    // A quarter second is exact in binary, so the expected sequence 1797206400250000 involves no
    // rounding.
    clock->date = historyTestNow + 0.25;
    auto store = makeStore();
    // A non-ASCII letter, a slash, quotes and a line break each have to survive the trip through
    // JSON.
    const std::string text = "Caf\xC3\xA9 / \"quoted\"\nsecond line";
    EXPECT_EQ(store->record(text, DictationOutcome::clipboardNoEditableFocus),
              RecordResult::saved());

    const auto names = entryNames(folder);
    ASSERT_EQ(names.size(), 1u);
    const std::string sequence = "1797206400250000";
    EXPECT_TRUE(std::regex_match(names[0], std::regex("entry-" + sequence +
                                                      "-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                      "[0-9A-F]{4}-[0-9A-F]{12}\\.json")))
        << names[0];
    const auto bytes = readTextFile(folder / names[0]);
    // The line break in the text must appear escaped, so a raw one could come only from indented
    // output.
    EXPECT_EQ(bytes.find('\n'), std::string::npos) << "compact JSON: " << bytes;
    const auto content = json::parse(bytes);
    EXPECT_EQ(content.size(), 4u);
    EXPECT_EQ(content["sequence"].get<std::uint64_t>(), 1797206400250000u);
    EXPECT_EQ(content["text"], text);
    // The file holds 818899200.25, while the entry read back below has 1970-based seconds again.
    EXPECT_DOUBLE_EQ(content["capturedAt"].get<double>(), historyTestNow + 0.25 - referenceOffset);
    EXPECT_EQ(content["outcome"], "clipboardNoEditableFocus");

    const auto entries = store->recent(50);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0],
              (DictationHistoryEntry{.id = 1797206400250000u,
                                     .text = text,
                                     .capturedAt = historyTestNow + 0.25,
                                     .outcome = DictationOutcome::clipboardNoEditableFocus}));
}

// Both files normally disappear or change as soon as a sweep succeeds, so one refused entry in
// each half keeps the intermediate state on disk long enough to compare it.
TEST_F(DictationHistoryStoreTest, ModeAndMarkerFilesAreExact) {
    writeEntry(folder, historyTestNow - 10);
    const auto refused = writeEntry(folder, historyTestNow - 5);
    refusedTrashNames.insert(refused);
    auto store = makeStore();

    // The clock moves after construction, so the stored moment must be that of the request:
    // 818899201.5.
    clock->date = historyTestNow + 1.5;
    EXPECT_TRUE(store->requestDisable());
    EXPECT_EQ(
        json::parse(readTextFile(folder / "history-mode.json")),
        (json{{"state", "turningOff"}, {"requestedAt", historyTestNow + 1.5 - referenceOffset}}));

    refusedTrashNames.clear();
    store->runRetentionPass();
    EXPECT_EQ(json::parse(readTextFile(folder / "history-mode.json")), (json{{"state", "off"}}));

    EXPECT_TRUE(store->enableHistory());
    EXPECT_EQ(json::parse(readTextFile(folder / "history-mode.json")), (json{{"state", "on"}}));

    writeEntry(folder, historyTestNow - 3);
    const auto stuck = writeEntry(folder, historyTestNow - 2);
    // Without a stuck entry the clear would converge and leave no marker to inspect.
    refusedTrashNames.insert(stuck);
    clock->date = historyTestNow + 2.5;
    EXPECT_EQ(store->clearAll().kind, DictationHistorySweepOutcome::Kind::completed);
    EXPECT_EQ(json::parse(readTextFile(folder / "pending-sweep.json")),
              (json{{"goal", "clear"}, {"requestedAt", historyTestNow + 2.5 - referenceOffset}}));
}

// A file counts as an entry only if its needed fields have the right type and range; extra keys do
// no harm. Unreadable files are not shown, but they still take part in retention.
TEST_F(DictationHistoryStoreTest, EntryReadingIsStrict) {
    struct Case {
        const char* what;
        std::string content;
        bool readable;
    };
    // Sequences inside the files differ from those in the names, so a result shows which of the
    // two was used. The binary case passes its length of 11 because it begins with a zero byte.
    const std::vector<Case> cases = {
        {"well formed", entryJson(100, historyTestNow), true},
        {"unknown keys are ignored",
         R"({"sequence":101,"text":"t","capturedAt":8.189e8,"outcome":"pasted","extra":[1]})",
         true},
        {"bad JSON", R"({"sequence":102,"text":)", false},
        {"not an object", "[1,2,3]", false},
        {"missing text", R"({"sequence":103,"capturedAt":8.189e8,"outcome":"pasted"})", false},
        {"missing capturedAt", R"({"sequence":104,"text":"t","outcome":"pasted"})", false},
        {"unknown outcome", entryJson(105, historyTestNow, "t", "Pasted"), false},
        {"sequence as text", R"({"sequence":"106","text":"t","capturedAt":1,"outcome":"pasted"})",
         false},
        {"negative sequence", R"({"sequence":-107,"text":"t","capturedAt":1,"outcome":"pasted"})",
         false},
        {"sequence beyond 64 bits",
         R"({"sequence":184467440737095516160,"text":"t","capturedAt":1,"outcome":"pasted"})",
         false},
        {"capturedAt as text",
         R"({"sequence":108,"text":"t","capturedAt":"now","outcome":"pasted"})", false},
        {"binary", std::string("\x00\xFF\xFE\x01garbage", 11), false},
        {"ten megabytes", std::string(10 * 1024 * 1024, '{'), false},
    };
    int index = 0;
    std::map<std::string, const Case*> byName;
    for (const auto& c : cases) {
        // Names run from entry-500 up, which as microseconds is the very start of 1970. An
        // unreadable file is aged by its name and so is long expired, while a readable one is aged
        // by its capturedAt and stays.
        const auto name = "entry-" + std::to_string(500 + index++) + "-CASE.json";
        writeEntryFile(folder, name, c.content);
        // The pointer stays valid because the vector is const and does not grow.
        byName[name] = &c;
    }
    fs::create_directories(folder / "entry-900-FOLDER.json"); // a folder in an entry's place

    // Build the store without its construction pass moving anything, to read first.
    refusedTrashNames = {};
    for (const auto& [name, c] : byName)
        refusedTrashNames.insert(name);
    refusedTrashNames.insert("entry-900-FOLDER.json");
    auto store = makeStore();
    std::set<std::uint64_t> shown;
    for (const auto& entry : store->recent(50))
        shown.insert(entry.id);
    // The ids are 100 and 101, from the contents, not 500 and 501 from the names.
    EXPECT_EQ(shown, (std::set<std::uint64_t>{100, 101}));
    // The expired unreadable files could not be moved, and that alone raises the warning.
    EXPECT_TRUE(store->showsPruneRetryWarning());

    refusedTrashNames.clear();
    // With the refusals gone this pass moves the unreadable files and the folder, and the warning
    // drops.
    store->runRetentionPass();
    for (const auto& [name, c] : byName)
        EXPECT_EQ(fs::exists(folder / name), c->readable) << c->what;
    EXPECT_FALSE(fs::exists(folder / "entry-900-FOLDER.json"));
    EXPECT_FALSE(store->showsPruneRetryWarning());
}

// A missing file means on, but a file that exists and cannot be understood means invalid, so
// damage is not mistaken for the default.
TEST_F(DictationHistoryStoreTest, ModeReadingRules) {
    struct Case {
        const char* what;
        std::optional<std::string> content; // none: no file
        Mode expected;
    };
    // The stored moment 100.5 is read as 978307300.5 seconds since 1970. A date beside off is
    // ignored, while turningOff cannot do without one. State names must match in letter case.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, Mode::on()},
        {"on", R"({"state":"on"})", Mode::on()},
        {"off with a date beside it", R"({"state":"off","requestedAt":5})", Mode::off()},
        {"turning off", R"({"state":"turningOff","requestedAt":100.5})",
         Mode::turningOff(100.5 + referenceOffset)},
        {"turningOff without requestedAt", R"({"state":"turningOff"})", Mode::invalid()},
        {"other letter case", R"({"state":"Off"})", Mode::invalid()},
        {"unknown state", R"({"state":"paused"})", Mode::invalid()},
        {"state not a string", R"({"state":1})", Mode::invalid()},
        {"missing state", R"({})", Mode::invalid()},
        {"not JSON", "on", Mode::invalid()},
    };
    // One store serves all cases, which works because currentMode reads the file again at each
    // call.
    auto store = makeStore();
    for (const auto& c : cases) {
        fs::remove(folder / "history-mode.json");
        if (c.content)
            writeTextFile(folder / "history-mode.json", *c.content);
        EXPECT_EQ(store->currentMode(), c.expected) << c.what;
    }
    // The file has to go first, because a directory cannot be created where a file exists.
    fs::remove(folder / "history-mode.json");
    fs::create_directories(folder / "history-mode.json");
    EXPECT_EQ(store->currentMode(), Mode::invalid()) << "a folder in its place";
}

// Recording returns a different result per mode, but the revision moves in each of them, refusals
// included, so observers are told every time.
TEST_F(DictationHistoryStoreTest, RecordInEveryMode) {
    struct Case {
        const char* what;
        std::optional<std::string> modeFile;
        RecordResult expected;
    };
    const std::vector<Case> cases = {
        {"on", std::nullopt, RecordResult::saved()},
        {"off", R"({"state":"off"})", RecordResult::historyOff()},
        {"turning off", R"({"state":"turningOff","requestedAt":1})", RecordResult::historyOff()},
        {"invalid", R"({"state":"OFF"})",
         RecordResult::failed(
             "Dictation history state is unreadable \u2014 nothing is being saved")},
    };
    for (const auto& c : cases) {
        // Clears out the entries and mode file of the previous case; the on case then runs without
        // a folder.
        fs::remove_all(folder);
        if (c.modeFile)
            writeEntryFile(folder, "history-mode.json", *c.modeFile);
        auto store = makeStore();
        const auto before = store->revision();
        // Attached after construction, so it counts the same span as the revision difference it is
        // compared with.
        QSignalSpy revisions(store.get(), &DictationHistoryStore::revisionChanged);
        EXPECT_EQ(store->record("", DictationOutcome::pasted), c.expected) << c.what;
        // The record itself and the prune pass of its retention pass at least.
        EXPECT_GE(store->revision(), before + 2) << c.what;
        EXPECT_EQ(revisions.size(), store->revision() - before) << c.what;
        const auto entries = store->recent(50);
        if (c.expected == RecordResult::saved()) {
            // Empty text is a valid entry and is saved like other text.
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].text, "");
        } else {
            EXPECT_TRUE(entryNames(folder).empty()) << c.what;
        }
    }
}

// A write error, a time that gives no usable sequence and text that is not UTF-8 all end in the
// same failed result, without an exception and without a partial file.
TEST_F(DictationHistoryStoreTest, RecordFailures) {
    auto store = makeStore();
    failWrites = true;
    EXPECT_EQ(store->record("x", DictationOutcome::pasted),
              RecordResult::failed("Couldn't save to dictation history."));
    failWrites = false;
    clock->date = -1.0; // before 1970: no sequence to file it under
    EXPECT_EQ(store->record("x", DictationOutcome::pasted),
              RecordResult::failed("Couldn't save to dictation history."));
    // Far too large for a 64-bit count of microseconds.
    clock->date = 1e300;
    EXPECT_EQ(store->record("x", DictationOutcome::pasted),
              RecordResult::failed("Couldn't save to dictation history."));
    clock->date = historyTestNow;
    EXPECT_EQ(store->record(std::string("\xFF\xFE not UTF-8"), DictationOutcome::pasted),
              RecordResult::failed("Couldn't save to dictation history."));
    EXPECT_TRUE(entryNames(folder).empty());
}

// Only recording creates the folder; building a store and reading from it cope with its absence.
TEST_F(DictationHistoryStoreTest, MissingFolderIsEmptyAndTheFirstRecordCreatesIt) {
    // Changed before makeStore, which passes the path on when it is called.
    folder = folder / "not-yet" / "history";
    auto store = makeStore();
    EXPECT_TRUE(store->recent(50).empty());
    EXPECT_EQ(store->currentMode(), Mode::on());
    EXPECT_FALSE(store->showsPruneRetryWarning());
    // Exactly one step, from the construction pass, even though there was nothing to prune.
    EXPECT_EQ(store->revision(), 1);
    EXPECT_EQ(store->record("first", DictationOutcome::pasted), RecordResult::saved());
    EXPECT_EQ(entryNames(folder).size(), 1u);
}

// The clock stands still, so both entries get sequence 1797206400000000 and only the unique part
// of the name keeps them apart. The order of such a tie is left open.
TEST_F(DictationHistoryStoreTest, TwoRecordsInOneMicrosecondBothStay) {
    auto store = makeStore();
    store->record("a", DictationOutcome::pasted);
    store->record("b", DictationOutcome::pasted);
    const auto entries = store->recent(50);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, entries[1].id);
    EXPECT_EQ(entryNames(folder).size(), 2u);
}

// The limit is fifty entries: fifty may stay, and the record that makes fifty-one runs a pass that
// moves the oldest out.
TEST_F(DictationHistoryStoreTest, TheFiftyFirstRecordPushesTheOldestToTheTrash) {
    std::vector<std::string> names;
    // Entry 0 is the oldest, at 1000 seconds before now, and each following one is a second
    // younger.
    for (int i = 0; i < 50; ++i)
        names.push_back(
            writeEntry(folder, historyTestNow - 1000 + i, "entry " + std::to_string(i)));
    auto store = makeStore();
    // Construction has already run a pass, so this shows that exactly fifty is within the limit.
    EXPECT_EQ(entryNames(folder).size(), 50u);
    clock->date = historyTestNow + 1;
    EXPECT_EQ(store->record("newest", DictationOutcome::pasted), RecordResult::saved());

    EXPECT_EQ(entryNames(folder).size(), 50u);
    EXPECT_FALSE(fs::exists(folder / names[0]));
    EXPECT_TRUE(fs::exists(trashFiles() / names[0]));
    // The information file beside the moved one shows that it went through the desktop Trash and
    // was not just renamed.
    EXPECT_TRUE(fs::exists(trashInfo() / (names[0] + ".trashinfo")));
    EXPECT_TRUE(fs::exists(folder / names[1]));
    EXPECT_EQ(store->recent(50).front().text, "newest");
    // The argument caps how many entries come back, whatever the folder holds.
    EXPECT_EQ(store->recent(3).size(), 3u);
}

// The limit is 604800 seconds, or seven days, and an entry of exactly that age goes. One that is a
// second younger stays and sets the timer.
TEST_F(DictationHistoryStoreTest, AgeLimitIsInclusiveAndTheTimerFiresWhenTheNextExpires) {
    const auto expired = writeEntry(folder, historyTestNow - 604800);
    const auto younger = writeEntry(folder, historyTestNow - 604799);
    const auto future = writeEntry(folder, historyTestNow + 10 * day);
    auto store = makeStore();
    EXPECT_FALSE(fs::exists(folder / expired));
    EXPECT_TRUE(fs::exists(trashFiles() / expired));
    EXPECT_TRUE(fs::exists(folder / younger));

    auto* wait = sleep.pending();
    ASSERT_NE(wait, nullptr);
    // 604800 - 604799 leaves one second until the next entry expires.
    EXPECT_DOUBLE_EQ(wait->seconds, 1.0);

    // The clock moves before the wait fires, otherwise the pass would still find the entry a
    // second too young.
    clock->date = historyTestNow + 1;
    // Copied because firing arms a new wait, which can move the vector's storage and leave the
    // wait pointer dangling.
    const auto fired = wait->fired;
    fired();
    ASSERT_TRUE(test::waitFor([&] { return !fs::exists(folder / younger); }));
    EXPECT_TRUE(fs::exists(folder / future)) << "a date in the future never expires by age";
    // Re-armed for the entry in the future, and the old wait was cancelled.
    EXPECT_EQ(sleep.waits.size(), 2u);
    EXPECT_TRUE(*sleep.waits[0].cancelled);
    ASSERT_NE(sleep.pending(), nullptr);
    // The entry dated ten days ahead expires seven days after that, and one second has passed:
    // 864000 + 604800 - 1 = 1468799.
    EXPECT_DOUBLE_EQ(sleep.pending()->seconds, 10 * day + 604800 - 1);
}

// The content has no date, so the sequence in the name, 1797206400000000 microseconds, stands in
// for it.
TEST_F(DictationHistoryStoreTest, UnreadableEntryExpiresByItsNameSequence) {
    writeEntryFile(folder,
                   "entry-" + std::to_string(static_cast<std::uint64_t>(historyTestNow * 1e6)) +
                       "-X.json",
                   "{}");
    refusedTrashNames.insert(
        "entry-" + std::to_string(static_cast<std::uint64_t>(historyTestNow * 1e6)) + "-X.json");
    auto store = makeStore();
    ASSERT_NE(sleep.pending(), nullptr);
    // By its name the entry is zero seconds old, so the full seven days remain.
    EXPECT_DOUBLE_EQ(sleep.pending()->seconds, 604800);
}

// The pruning order comes from the name, not from the content, and a name without a number ranks
// as oldest. Files that do not match the entry pattern are neither counted nor moved.
TEST_F(DictationHistoryStoreTest, LetterSequenceCountsAsOldestAndOtherFilesAreNeverTouched) {
    // Fifty entries fill the limit, so the lettered file below is the one too many.
    for (int i = 0; i < 50; ++i)
        writeEntry(folder, historyTestNow - 100 + i);
    // Newest inside, but no sequence in its name.
    writeEntryFile(folder, "entry-abc-LETTERS.json",
                   entryJson(9'999'999'999'999'999, historyTestNow));
    const std::vector<std::string> others = {"history-mode.json", "pending-sweep.json",
                                             "notes.txt",         "entry-1-A.txt",
                                             "Entry-2-B.json",    "old-entry-3-C.json"};
    // These two get meaningful contents before the loop fills the rest with junk. Junk in the mode
    // file would make the mode invalid, and a marker with a usable moment would start a clear.
    // This one lies before 1970 and is ignored.
    writeTextFile(folder / "history-mode.json", R"({"state":"on"})");
    writeTextFile(folder / "pending-sweep.json", R"({"goal":"clear","requestedAt":-1e12})");
    for (const auto& name : others)
        if (!fs::exists(folder / name))
            writeTextFile(folder / name, "junk");

    // Held back at first, so that its place in the reading order can be checked before it is
    // pruned.
    refusedTrashNames.insert("entry-abc-LETTERS.json");
    auto store = makeStore();
    EXPECT_EQ(store->recent(1).front().id, 9'999'999'999'999'999u) << "shown by its inner sequence";
    // The same file that recent lists first is the first to be pruned, because the two orders use
    // different sequences.
    refusedTrashNames.clear();
    store->runRetentionPass();
    EXPECT_FALSE(fs::exists(folder / "entry-abc-LETTERS.json"));
    EXPECT_EQ(entryNames(folder).size(), 50u);
    for (const auto& name : others)
        EXPECT_TRUE(fs::exists(folder / name)) << name;
}

// The warning follows the last pass: it stays up through repeated failures and drops with the
// first pass that leaves nothing behind.
TEST_F(DictationHistoryStoreTest, FailedMoveRaisesTheWarningUntilAPassMovesEverything) {
    const auto old = writeEntry(folder, historyTestNow - 8 * day);
    refusedTrashNames.insert(old);
    auto store = makeStore();
    EXPECT_TRUE(store->showsPruneRetryWarning());
    EXPECT_TRUE(fs::exists(folder / old));
    store->runRetentionPass();
    EXPECT_TRUE(store->showsPruneRetryWarning());

    // Attached only now, so the single signal counted below is the one for the drop.
    QSignalSpy changes(store.get(), &DictationHistoryStore::showsPruneRetryWarningChanged);
    refusedTrashNames.clear();
    store->runRetentionPass();
    EXPECT_FALSE(store->showsPruneRetryWarning());
    EXPECT_FALSE(fs::exists(folder / old));
    EXPECT_EQ(changes.size(), 1);
}

// Sequences come from the clock with no correction for going backwards, so an entry recorded later
// can be listed lower. The second one here is a day, or 86400 seconds, below the first.
TEST_F(DictationHistoryStoreTest, ClockSetBackSortsNewEntriesBelowOlderOnes) {
    auto store = makeStore();
    store->record("earlier", DictationOutcome::pasted);
    clock->date = historyTestNow - day;
    store->record("after the clock went back", DictationOutcome::pasted);
    const auto entries = store->recent(50);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "earlier");
    EXPECT_EQ(entries[1].text, "after the clock went back");
}

// Pins down which names yield a sequence: digits only, a second part after the number, the exact
// lower-case suffix, and a value that fits 64 bits. The largest such value passes and the next one
// up does not.
TEST_F(DictationHistoryStoreTest, EntryFileNames) {
    EXPECT_EQ(DictationHistoryStore::entryFileName(42, "ABCDEF01-0000-4000-8000-000000000000"),
              "entry-42-ABCDEF01-0000-4000-8000-000000000000.json");
    struct Case {
        const char* name;
        std::optional<std::uint64_t> sequence;
    };
    for (const auto& c : std::vector<Case>{{"entry-42-X.json", 42},
                                           {"entry-18446744073709551615-X.json", UINT64_MAX},
                                           {"entry-18446744073709551616-X.json", std::nullopt},
                                           {"entry--X.json", std::nullopt},
                                           {"entry-42.json", std::nullopt},
                                           {"entry-+4-X.json", std::nullopt},
                                           {"entry-4a-X.json", std::nullopt},
                                           {"entry-42-X.JSON", std::nullopt}})
        EXPECT_EQ(DictationHistoryStore::entrySequence(c.name), c.sequence) << c.name;
}

// Coming to the foreground has to prune entries that expired while no timer ran, and starting the
// monitoring twice must not double that pass.
TEST_F(DictationHistoryStoreTest, ActivationRunsARetentionPass) {
    auto store = makeStore();
    store->startMonitoring();
    store->startMonitoring();
    // Written after construction, so only the activation pass can be what removes it.
    const auto old = writeEntry(folder, historyTestNow - 8 * day);
    const auto before = store->revision();
    // Raises the application's signal directly, so the test needs no window or real change of
    // focus.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(test::waitFor([&] { return !fs::exists(folder / old); }));
    EXPECT_EQ(store->revision(), before + 1) << "one pass per activation, even after two starts";
}

// The one test here with the store's built-in clock, timer and Trash move instead of the
// fixture's.
TEST_F(DictationHistoryStoreTest, DefaultTimerAndClockExpireAnEntryOnTime) {
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // Leaves about 0.3 seconds to live: long enough to outlast the construction pass, short enough
    // to wait for.
    const auto soon = writeEntry(folder, now - DictationHistoryStore::maxAge + 0.3);
    DictationHistoryStore store(folder);
    EXPECT_TRUE(fs::exists(folder / soon));
    // The event loop has to run for the timer to fire, so this waits on the condition instead of
    // sleeping.
    ASSERT_TRUE(test::waitFor([&] { return !fs::exists(folder / soon); }));
    EXPECT_TRUE(fs::exists(trashFiles() / soon));
}

} // namespace
} // namespace sorvel
