/*
 * Drives turning dictation history off and clearing it, through a store built over real files
 * whose moves and writes a test can refuse. A test seeds entry, mode and marker files, builds the
 * store, sends a request, then compares the outcome, the folder, the Trash and the pending sweep.
 * Building a store already runs a retention pass, so files and refusals that must affect that pass
 * are set up before makeStore. Unfinished work lives on disk: a turn-off as the turningOff state
 * in history-mode.json, a clear as a marker in pending-sweep.json. Lifting the refusals and
 * running a later pass or retry shows how each is finished.
 */
#include "DictationHistoryStoreTestSupport.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::fileNames;
using test::HistoryFixture;
using test::historyTestNow;
using test::readTextFile;
using test::trashFiles;
using test::writeEntry;
using test::writeTextFile;
using Mode = DictationHistoryMode;
using Outcome = DictationHistorySweepOutcome;
using Pending = DictationHistoryPendingSweep;
using SweepResult = DictationHistorySweepResult;

// Subtracted from seconds since 1970 to get the moments stored in the JSON files, so
// historyTestNow is written as 1797206400 - 978307200 = 818899200.
constexpr double clearingReferenceOffset = 978307200.0;

// Counts by file name only, so the mode file and the marker do not add to it, and a missing folder
// gives 0 because fileNames returns an empty list for one.
std::size_t entryCount(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& name : fileNames(folder))
        count += DictationHistoryStore::isEntryFileName(name) ? 1 : 0;
    return count;
}

// GoogleTest builds a new object for each test, so refusals, clock and failWrites start from their
// defaults every time.
class DictationHistoryClearingTest : public ::testing::Test, public HistoryFixture {};

// With no move refused, a single call goes through the whole turn-off, from the request to the
// stored off state.
TEST_F(DictationHistoryClearingTest, RequestDisableMovesEverythingAndEndsOff) {
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i)
        names.push_back(writeEntry(folder, historyTestNow - 10 + i));
    auto store = makeStore();
    const auto before = store->revision();
    EXPECT_TRUE(store->requestDisable());
    EXPECT_EQ(json::parse(readTextFile(folder / "history-mode.json")), (json{{"state", "off"}}));
    // The count is exact: a turn-off that finishes inside the call raises the revision by two,
    // while a clear raises it by one.
    EXPECT_EQ(store->revision(), before + 2);
    for (const auto& name : names)
        EXPECT_TRUE(fs::exists(trashFiles() / name)) << name;
    EXPECT_EQ(store->pendingSweep(), std::nullopt);
}

// The intermediate state must survive on disk and block recording until the last entry has gone.
TEST_F(DictationHistoryClearingTest, UnfinishedTurnOffSavesNothingAndTheNextPassFinishesIt) {
    writeEntry(folder, historyTestNow - 10);
    const auto stuck = writeEntry(folder, historyTestNow - 5);
    refusedTrashNames.insert(stuck);
    auto store = makeStore();
    // True means the request was stored, not that the sweep finished: one entry is still in the
    // folder here.
    EXPECT_TRUE(store->requestDisable());
    EXPECT_EQ(store->currentMode(), Mode::turningOff(historyTestNow));
    // Of the two entries one was moved, so one remains. The pending sweep of a turn-off follows
    // from the mode, without a marker file.
    EXPECT_EQ(store->pendingSweep(), (Pending{.goal = Pending::Goal::disable, .remaining = 1}));
    EXPECT_EQ(store->record("not kept", DictationOutcome::pasted),
              DictationHistoryRecordResult::historyOff());
    // Recording also runs a retention pass. The entry is still refused in it, so the mode stays
    // turningOff and keeps the moment of the first request.
    EXPECT_EQ(store->currentMode(), Mode::turningOff(historyTestNow));

    // Once the move can succeed, an ordinary retention pass is enough to finish the turn-off; no
    // second request is needed.
    refusedTrashNames.clear();
    store->runRetentionPass();
    EXPECT_EQ(store->currentMode(), Mode::off());
    EXPECT_EQ(entryCount(folder), 0u);
}

// An unreadable mode file blocks normal requests, because the store cannot tell what was asked for
// earlier. Only the explicit recovery call may replace it.
TEST_F(DictationHistoryClearingTest, InvalidModeRefusesUntilRecoveredByDisabling) {
    writeEntry(folder, historyTestNow - 10);
    writeTextFile(folder / "history-mode.json", "not json");
    auto store = makeStore();
    // Taken after construction, since the construction pass raises the revision itself.
    const auto before = store->revision();
    EXPECT_FALSE(store->requestDisable());
    EXPECT_EQ(readTextFile(folder / "history-mode.json"), "not json");
    EXPECT_EQ(store->clearAll(), Outcome::refusedInvalidMode());
    EXPECT_EQ(store->retryPendingClear(), Outcome::refusedInvalidMode());
    // This call reports nothing, so the unchanged revision and the entry still in place are what
    // show that it refused too.
    store->retryPendingSweeps();
    EXPECT_EQ(store->revision(), before);
    EXPECT_EQ(entryCount(folder), 1u);

    // Recovery overwrites the broken file and sweeps the entry in the same call, so it ends where
    // a successful requestDisable would.
    EXPECT_TRUE(store->recoverFromInvalidModeByDisabling());
    EXPECT_EQ(store->currentMode(), Mode::off());
    EXPECT_EQ(entryCount(folder), 0u);
}

// Each mode change must report a failed write and leave no trace, or the store and the disk would
// disagree about the mode.
TEST_F(DictationHistoryClearingTest, FailedModeWritesChangeNothing) {
    auto store = makeStore();
    // Set after makeStore, so the failure hits only the three requests below.
    failWrites = true;
    const auto before = store->revision();
    EXPECT_FALSE(store->enableHistory());
    EXPECT_FALSE(store->requestDisable());
    EXPECT_FALSE(store->recoverFromInvalidModeByDisabling());
    EXPECT_FALSE(fs::exists(folder / "history-mode.json"));
    EXPECT_EQ(store->revision(), before);
}

// A clear is bound to its moment: entries up to that moment stay targets on later retries, and
// entries recorded afterwards are kept.
TEST_F(DictationHistoryClearingTest, UnfinishedClearRemovesOnlyWhatWasThereAtTheClear) {
    const auto moved = writeEntry(folder, historyTestNow - 20);
    const auto stuck = writeEntry(folder, historyTestNow - 10);
    refusedTrashNames.insert(stuck);
    auto store = makeStore();
    const auto before = store->revision();
    // A refused entry still counts as a completed attempt. The counts say that one entry moved and
    // one failed, and converged is false because a target is left.
    EXPECT_EQ(store->clearAll(),
              Outcome::completed(SweepResult{.moved = 1, .failed = 1, .converged = false}));
    EXPECT_EQ(store->revision(), before + 1);
    // The flag is about reading, writing or removing the marker; an entry that could not be moved
    // does not set it.
    EXPECT_FALSE(store->pendingClearMarkerIOFailed());
    // The marker holds the moment of the clear, 818899200 here, which is how a later retry knows
    // where to stop.
    EXPECT_EQ(json::parse(readTextFile(folder / "pending-sweep.json")),
              (json{{"goal", "clear"}, {"requestedAt", historyTestNow - clearingReferenceOffset}}));
    EXPECT_EQ(store->pendingSweep(), (Pending{.goal = Pending::Goal::clear, .remaining = 1}));

    // The clock has to advance. The comparison includes the moment itself, so an entry recorded at
    // exactly historyTestNow would become a target of the clear.
    clock->date = historyTestNow + 1;
    EXPECT_EQ(store->record("after the clear", DictationOutcome::pasted),
              DictationHistoryRecordResult::saved());
    // Still 1: the new entry has a later sequence than the clear and is not counted.
    EXPECT_EQ(store->pendingSweep(), (Pending{.goal = Pending::Goal::clear, .remaining = 1}));

    // A retry that still fails keeps the marker unchanged.
    const auto marker = readTextFile(folder / "pending-sweep.json");
    EXPECT_EQ(store->retryPendingClear(),
              Outcome::completed(SweepResult{.moved = 0, .failed = 1, .converged = false}));
    EXPECT_EQ(readTextFile(folder / "pending-sweep.json"), marker);

    // Now the retry moves the last target. Because it converges, it also puts the marker itself in
    // the Trash, which is why a test can block marker removal through refusedTrashNames.
    refusedTrashNames.clear();
    EXPECT_EQ(store->retryPendingClear(),
              Outcome::completed(SweepResult{.moved = 1, .failed = 0, .converged = true}));
    EXPECT_FALSE(fs::exists(folder / "pending-sweep.json"));
    EXPECT_TRUE(fs::exists(trashFiles() / "pending-sweep.json"));
    EXPECT_FALSE(fs::exists(folder / stuck));
    // Only the entry recorded one second after the clear is left, although the retry ran later
    // than that.
    const auto left = store->recent(50);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].text, "after the clear");
    EXPECT_EQ(store->pendingSweep(), std::nullopt);
    EXPECT_TRUE(fs::exists(trashFiles() / moved));
}

// Clearing does not depend on the mode and does not change it. The moved count of 1 also shows
// that building a store in mode off leaves existing entries alone.
TEST_F(DictationHistoryClearingTest, ClearWorksInModeOffToo) {
    writeEntry(folder, historyTestNow - 10);
    writeTextFile(folder / "history-mode.json", R"({"state":"off"})");
    auto store = makeStore();
    EXPECT_EQ(store->clearAll(),
              Outcome::completed(SweepResult{.moved = 1, .failed = 0, .converged = true}));
    EXPECT_EQ(entryCount(folder), 0u);
    EXPECT_EQ(store->currentMode(), Mode::off());
}

// No value means there was nothing to retry, which callers can tell apart from a completed retry
// with zero moves.
TEST_F(DictationHistoryClearingTest, RetryWithoutMarkerAnswersNone) {
    auto store = makeStore();
    EXPECT_EQ(store->retryPendingClear(), std::nullopt);
    EXPECT_FALSE(store->pendingClearMarkerIOFailed());
}

// Covers which markers count as a pending clear and which are ignored, by reading each one through
// a new store.
TEST_F(DictationHistoryClearingTest, MarkerReadingRules) {
    // One entry lies before the marker's moment and one after it, so the remaining count shows
    // where the line is drawn. Both are refused so that they outlast the passes of the stores
    // built below.
    refusedTrashNames = {writeEntry(folder, historyTestNow - 10),
                         writeEntry(folder, historyTestNow + 10)};
    struct Case {
        const char* what;
        std::string marker;
        // No value means that the marker is ignored.
        std::optional<Pending> expected;
    };
    const double at = historyTestNow - clearingReferenceOffset;
    // With the moment at historyTestNow only the entry ten seconds older is a target, giving 1.
    // Moved 100 seconds back, neither is, giving 0, yet the clear is still reported. A moment of
    // -1e12 stays negative after the offset is added, and 1e300 does not fit a 64-bit sequence.
    const std::vector<Case> cases = {
        {"another goal is a clear", json{{"goal", "tidy"}, {"requestedAt", at}}.dump(),
         Pending{.goal = Pending::Goal::clear, .remaining = 1}},
        {"remaining 0 is still reported", json{{"goal", "clear"}, {"requestedAt", at - 100}}.dump(),
         Pending{.goal = Pending::Goal::clear, .remaining = 0}},
        {"no goal", json{{"requestedAt", at}}.dump(), std::nullopt},
        {"no moment", json{{"goal", "clear"}}.dump(), std::nullopt},
        {"a moment before 1970", json{{"goal", "clear"}, {"requestedAt", -1e12}}.dump(),
         std::nullopt},
        {"a moment beyond 64 bits", json{{"goal", "clear"}, {"requestedAt", 1e300}}.dump(),
         std::nullopt},
        {"not JSON", "clear", std::nullopt},
    };
    // Without this the construction pass could settle the marker with no targets and remove it
    // before pendingSweep reads it.
    refusedTrashNames.insert("pending-sweep.json");
    for (const auto& c : cases) {
        writeTextFile(folder / "pending-sweep.json", c.marker);
        auto store = makeStore();
        EXPECT_EQ(store->pendingSweep(), c.expected) << c.what;
    }
}

// Removing the marker can fail on its own after the entries are gone. That leftover is remembered
// and retried by later passes.
TEST_F(DictationHistoryClearingTest, MarkerThatCannotBeRemovedKeepsTheFlagUntilARetryRemovesIt) {
    const auto stuck = writeEntry(folder, historyTestNow - 10);
    refusedTrashNames = {stuck};
    auto store = makeStore();
    // The refused entry makes this clear leave a marker on disk, which the next step needs.
    EXPECT_EQ(store->clearAll().kind, Outcome::Kind::completed);

    // The refusals swap: the entry can move now but the marker cannot. The sweep converges with
    // one move, and the outcome still reports the marker failure along with that result.
    refusedTrashNames = {"pending-sweep.json"};
    EXPECT_EQ(store->clearAll(),
              Outcome::markerIOFailed(SweepResult{.moved = 1, .failed = 0, .converged = true}));
    EXPECT_TRUE(store->pendingClearMarkerIOFailed());
    // A pass retries the removal; as it is refused again, the flag has to stay up.
    store->runRetentionPass();
    EXPECT_TRUE(store->pendingClearMarkerIOFailed());

    refusedTrashNames.clear();
    store->runRetentionPass();
    EXPECT_FALSE(store->pendingClearMarkerIOFailed());
    EXPECT_FALSE(fs::exists(folder / "pending-sweep.json"));
}

// A clear that is unfinished and cannot store its marker has nothing on disk for a later pass to
// pick up, so the outcome itself has to say so.
TEST_F(DictationHistoryClearingTest, MarkerThatCannotBeWrittenIsReported) {
    const auto stuck = writeEntry(folder, historyTestNow - 10);
    refusedTrashNames = {stuck};
    auto store = makeStore();
    failWrites = true;
    EXPECT_EQ(store->clearAll(),
              Outcome::markerIOFailed(SweepResult{.moved = 0, .failed = 1, .converged = false}));
    // The flag stays down because no marker was left behind; it stands for one that is on disk and
    // cannot be dealt with.
    EXPECT_FALSE(store->pendingClearMarkerIOFailed());
    EXPECT_EQ(store->pendingSweep(), std::nullopt);
}

// Turning history on again overwrites the turningOff state, and with it the only record of the
// unfinished sweep.
TEST_F(DictationHistoryClearingTest, EnablingDuringTurnOffAbandonsIt) {
    const auto stuck = writeEntry(folder, historyTestNow - 10);
    refusedTrashNames = {stuck};
    auto store = makeStore();
    EXPECT_TRUE(store->requestDisable());
    EXPECT_TRUE(store->enableHistory());
    EXPECT_EQ(store->currentMode(), Mode::on());
    // The entry could be moved from here on, so its survival shows that the turn-off was dropped
    // and not merely blocked.
    refusedTrashNames.clear();
    store->runRetentionPass();
    EXPECT_EQ(store->recent(50).size(), 1u);
    EXPECT_EQ(store->pendingSweep(), std::nullopt);
}

// Both kinds of unfinished work are on disk at once. The turn-off takes in more entries than the
// clear, so it decides what is reported and swept.
TEST_F(DictationHistoryClearingTest, TurningOffWithAMarkerEmptiesTheFolderThenSettlesTheClear) {
    writeEntry(folder, historyTestNow - 10);
    writeEntry(folder, historyTestNow - 5);
    writeTextFile(
        folder / "history-mode.json",
        json{{"state", "turningOff"}, {"requestedAt", historyTestNow - clearingReferenceOffset}}
            .dump());
    // The clear dates from seven seconds before now, between the two entries, so by itself it
    // would target only the older one.
    writeTextFile(
        folder / "pending-sweep.json",
        json{{"goal", "clear"}, {"requestedAt", historyTestNow - 7 - clearingReferenceOffset}}
            .dump());
    // Marker and entries are refused before the store exists, or its construction pass would
    // finish everything before the first check.
    refusedTrashNames = {"pending-sweep.json"};
    for (const auto& name : fileNames(folder))
        if (DictationHistoryStore::isEntryFileName(name))
            refusedTrashNames.insert(name);
    auto store = makeStore();
    // A count of 2 belongs to the turn-off; the clear would have given 1.
    EXPECT_EQ(store->pendingSweep(), (Pending{.goal = Pending::Goal::disable, .remaining = 2}));

    refusedTrashNames.clear();
    // One call finishes both: the folder is emptied, the mode becomes off and the marker goes too.
    store->retryPendingSweeps();
    EXPECT_EQ(entryCount(folder), 0u);
    EXPECT_EQ(store->currentMode(), Mode::off());
    EXPECT_FALSE(fs::exists(folder / "pending-sweep.json"));
    EXPECT_EQ(store->pendingSweep(), std::nullopt);
}

// A process stopped in the middle of a sweep: the clear leaves no marker (so the entries it
// had not reached stay), and a turn-off stays turningOff until the next store finishes it.
TEST_F(DictationHistoryClearingTest, SweepCutShortByAKilledProcess) {
    for (const bool disabling : {false, true}) {
        // Also drops the mode file and entries of the previous round, so both rounds start in mode
        // on with three entries.
        fs::remove_all(folder);
        for (int i = 0; i < 3; ++i)
            writeEntry(folder, historyTestNow - 10 + i);
        // The pipe tells the parent when the child is inside its second move: one entry has been
        // moved, two have not.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            int moves = 0;
            // Plain renames and no Qt event loop: nothing else runs in the forked copy.
            DictationHistoryStore store(folder,
                                        {.trashMove =
                                             [&](const fs::path& file) {
                                                 if (++moves == 2) {
                                                     (void)!write(ready[1], "x", 1);
                                                     // Blocks here until the parent's SIGKILL, so the
                                                     // second rename does not happen.
                                                     pause();
                                                 }
                                                 // Moves the file one level up, next to the history
                                                 // folder, where it no longer counts as an entry of
                                                 // that folder.
                                                 fs::rename(file, file.parent_path().parent_path() /
                                                                      file.filename());
                                             },
                                         .fileWrite = {},
                                         .clock = clock,
                                         .expirySleep = sleep.operation()});
            if (disabling)
                store.requestDisable();
            else
                store.clearAll();
            // Leaves without running the test framework's cleanup in the child. It is reached only
            // if the sweep ends without a second move, and then the parent's read sees the end of
            // the pipe and fails.
            _exit(0);
        }
        // The parent must give up its write end, or read would wait forever if the child ended
        // without sending its byte.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone before the folder is inspected.
        waitpid(child, &status, 0);

        EXPECT_FALSE(fs::exists(folder / "pending-sweep.json"));
        EXPECT_EQ(entryCount(folder), 2u);
        // The two rounds part here: construction finds turningOff on disk and finishes it, but
        // finds nothing about the clear.
        auto store = makeStore();
        if (disabling) {
            EXPECT_EQ(store->currentMode(), Mode::off());
            EXPECT_EQ(entryCount(folder), 0u);
        } else {
            EXPECT_EQ(store->pendingSweep(), std::nullopt);
            EXPECT_EQ(entryCount(folder), 2u) << "without a marker nothing more is cleared";
        }
        // Tidy the renamed entries out of the way for the next round.
        for (const auto& name : fileNames(folder.parent_path()))
            if (DictationHistoryStore::isEntryFileName(name))
                fs::remove(folder.parent_path() / name);
    }
}

// The moment is in seconds and the sequence in microseconds: 1000.0 becomes 1000000000, which is
// still included, while 1000000001 is not. A name without a readable number counts as a target. A
// turn-off ignores the sequence, and neither goal touches the mode or marker file.
TEST_F(DictationHistoryClearingTest, IsTargetedBySequenceAgainstTheMoment) {
    const auto clearAt = DictationHistorySweepGoal::clear(1000.0);
    EXPECT_TRUE(DictationHistoryStore::isTargeted("entry-1000000000-X.json", clearAt));
    EXPECT_FALSE(DictationHistoryStore::isTargeted("entry-1000000001-X.json", clearAt));
    EXPECT_TRUE(DictationHistoryStore::isTargeted("entry-abc-X.json", clearAt));
    EXPECT_FALSE(DictationHistoryStore::isTargeted("history-mode.json", clearAt));
    EXPECT_TRUE(DictationHistoryStore::isTargeted("entry-99999999999999-X.json",
                                                  DictationHistorySweepGoal::disable()));
    EXPECT_FALSE(DictationHistoryStore::isTargeted("pending-sweep.json",
                                                   DictationHistorySweepGoal::disable()));
}

} // namespace
} // namespace sorvel
