/*
 * Checks the view model of the dictation pane against a DictationHistoryStore that works on a test
 * folder. A test puts entry, mode or marker files in the folder, builds the model on top, and
 * compares its getters with what the store and the files say. Failures are staged through
 * refusedTrashNames, which holds the file names that cannot be moved to the Trash, and failWrites.
 * Order matters: the model shows what it read last, so a change made behind its back needs a
 * refresh before it is checked.
 */
#include "SorvelApp/MainWindow/DictationPaneViewModel.hpp"

#include "SorvelApp/Support/DictationHistoryStoreTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::HistoryFixture;
using test::historyTestNow;
using test::writeEntry;
using test::writeTextFile;

class DictationPaneViewModelTest : public ::testing::Test, public HistoryFixture {
protected:
    // Builds the store only if the test has not done so, which lets a test bring it into a special
    // state first. The two callbacks read the fixture's members at call time, so changing enabled
    // or badge takes effect at the model's next refresh.
    std::unique_ptr<DictationPaneViewModel> makeModel() {
        if (!store)
            store = makeStore();
        return std::make_unique<DictationPaneViewModel>(
            DictationPaneViewModel::Request{.store = store.get(),
                                            .dictationEnabled = [this] { return enabled; },
                                            .triggerBadgeLabel = [this] { return badge; }});
    }

    // The model gets a bare pointer to this store. Tests keep the model in a local variable, so it
    // is gone before the fixture destroys the store.
    std::unique_ptr<DictationHistoryStore> store;
    bool enabled = true;
    QString badge = QStringLiteral("Hold Fn");
};

TEST_F(DictationPaneViewModelTest, EmptyFolderGivesTheDefaults) {
    auto model = makeModel();
    EXPECT_TRUE(model->dictationEnabled());
    EXPECT_EQ(model->triggerBadgeLabel(), "Hold Fn");
    EXPECT_EQ(model->mode(), DictationHistoryMode::on());
    EXPECT_TRUE(model->entries().empty());
    EXPECT_EQ(model->pendingSweep(), std::nullopt);
    EXPECT_FALSE(model->showsPruneRetryLine());
    EXPECT_EQ(model->clearErrorMessage(), std::nullopt);
}

TEST_F(DictationPaneViewModelTest, ShowsTheNewestFiftyOfMore) {
    // Times run from 100 to 46 seconds ago, so "54" is the newest. Refusing all the files keeps
    // the surplus in the folder, which is also what makes the retry line appear.
    for (int i = 0; i < 55; ++i)
        refusedTrashNames.insert(writeEntry(folder, historyTestNow - 100 + i, std::to_string(i)));
    auto model = makeModel();
    ASSERT_EQ(model->entries().size(), 50u);
    EXPECT_EQ(model->entries().front().text, "54");
    // Newest first, "54" down to "5" makes fifty; "0" to "4" are cut off.
    EXPECT_EQ(model->entries().back().text, "5");
    EXPECT_TRUE(model->showsPruneRetryLine());
}

TEST_F(DictationPaneViewModelTest, RefreshNotifiesOnlyRealChanges) {
    writeEntry(folder, historyTestNow - 10);
    auto model = makeModel();
    // QSignalSpy can be neither copied nor moved, hence the pointers. The positions used below
    // follow the list: 0 is dictationEnabled, 1 the badge, 3 the entries.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const auto signal :
         {&DictationPaneViewModel::dictationEnabledChanged,
          &DictationPaneViewModel::triggerBadgeLabelChanged, &DictationPaneViewModel::modeChanged,
          &DictationPaneViewModel::entriesChanged, &DictationPaneViewModel::pendingSweepChanged,
          &DictationPaneViewModel::showsPruneRetryLineChanged,
          &DictationPaneViewModel::clearErrorMessageChanged})
        spies.push_back(std::make_unique<QSignalSpy>(model.get(), signal));
    model->refresh();
    for (const auto& spy : spies)
        EXPECT_EQ(spy->size(), 0);

    enabled = false;
    badge = QStringLiteral("Ctrl+Alt+D");
    model->refresh();
    EXPECT_EQ(spies[0]->size(), 1);
    EXPECT_EQ(spies[1]->size(), 1);
    EXPECT_EQ(spies[3]->size(), 0);
    EXPECT_FALSE(model->dictationEnabled());
    EXPECT_EQ(model->triggerBadgeLabel(), "Ctrl+Alt+D");
}

TEST_F(DictationPaneViewModelTest, ClearErrorFollowsTheStoreFlagAtEveryRefresh) {
    const auto stuck = writeEntry(folder, historyTestNow - 10);
    // The entry cannot be moved, so the first clear stays unfinished.
    refusedTrashNames = {stuck};
    store = makeStore();
    store->clearAll(); // leaves a marker
    // Replaces the whole set: now the entry may go, but the marker file may not.
    refusedTrashNames = {"pending-sweep.json"};
    auto model = makeModel();
    model->clearHistory(); // converges, but the marker cannot be removed
    EXPECT_TRUE(store->pendingClearMarkerIOFailed());
    EXPECT_EQ(model->clearErrorMessage(),
              QStringLiteral("Couldn't finish clearing history \u2014 Sorvel keeps retrying."));
    // The store's flag is still set, so a plain refresh must not drop the message.
    model->refresh();
    EXPECT_TRUE(model->clearErrorMessage().has_value());

    refusedTrashNames.clear();
    model->retryClear(); // pending clear: the retry removes the marker
    EXPECT_FALSE(store->pendingClearMarkerIOFailed());
    EXPECT_EQ(model->clearErrorMessage(), std::nullopt);
}

TEST_F(DictationPaneViewModelTest, CompletedClearLeavesWhatTheStoreStillLists) {
    writeEntry(folder, historyTestNow - 10);
    const auto stuck = writeEntry(folder, historyTestNow - 5, "stuck");
    refusedTrashNames = {stuck};
    auto model = makeModel();
    model->clearHistory();
    // An entry left behind is no error: the clear counts as pending with one remaining, and the
    // message stays empty.
    ASSERT_EQ(model->entries().size(), 1u);
    EXPECT_EQ(model->entries()[0].text, "stuck");
    EXPECT_EQ(model->clearErrorMessage(), std::nullopt);
    EXPECT_EQ(model->pendingSweep(),
              (DictationHistoryPendingSweep{.goal = DictationHistoryPendingSweep::Goal::clear,
                                            .remaining = 1}));
}

TEST_F(DictationPaneViewModelTest, MarkerWriteFailureShowsTheTextUntilTheNextRefresh) {
    refusedTrashNames = {writeEntry(folder, historyTestNow - 10)};
    auto model = makeModel();
    // Set only after the model exists, so the clear is what meets the failing write.
    failWrites = true;
    model->clearHistory();
    // The flag stays false, so the message comes from the clear itself. The refresh below goes by
    // the flag and removes it.
    EXPECT_FALSE(store->pendingClearMarkerIOFailed());
    EXPECT_TRUE(model->clearErrorMessage().has_value());
    model->refresh();
    EXPECT_EQ(model->clearErrorMessage(), std::nullopt);
}

TEST_F(DictationPaneViewModelTest, ClearInInvalidModeKeepsTheEntries) {
    writeEntry(folder, historyTestNow - 10);
    // A lone brace is not valid JSON, which makes the mode invalid.
    writeTextFile(folder / "history-mode.json", "{");
    auto model = makeModel();
    model->clearHistory();
    EXPECT_EQ(model->mode(), DictationHistoryMode::invalid());
    EXPECT_EQ(model->entries().size(), 1u);
    EXPECT_EQ(model->clearErrorMessage(), std::nullopt);
}

TEST_F(DictationPaneViewModelTest, RetryWithoutPendingClearRunsANewClear) {
    // No pending sweep: a new clear, so the entry goes.
    writeEntry(folder, historyTestNow - 10);
    auto model = makeModel();
    model->retryClear();
    EXPECT_TRUE(model->entries().empty());

    // A pending turn-off: also a new clear, which (unlike a retry) writes a marker.
    const auto stuck = writeEntry(folder, historyTestNow - 5);
    refusedTrashNames = {stuck};
    // Succeeds although the entry is stuck; the turn-off is then pending. The store was called
    // directly, so the model needs the refresh below to see it.
    ASSERT_TRUE(store->requestDisable());
    model->refresh();
    ASSERT_EQ(model->pendingSweep()->goal, DictationHistoryPendingSweep::Goal::disable);
    model->retryClear();
    EXPECT_TRUE(fs::exists(folder / "pending-sweep.json"));
}

TEST_F(DictationPaneViewModelTest, AppearingRetriesPendingSweepsTwiceBeforeReading) {
    const auto stuck = writeEntry(folder, historyTestNow - 10);
    refusedTrashNames = {stuck};
    store = makeStore();
    store->clearAll();
    auto model = makeModel();
    // Taken after the clear and the model's construction, so their own attempts are not counted.
    const auto attempts = trashAttempts;
    model->onAppear();
    // Once in the retention pass, once after it; the prune pass has nothing to move.
    EXPECT_EQ(trashAttempts - attempts, 2);
    EXPECT_EQ(model->pendingSweep()->remaining, 1u);
}

} // namespace
} // namespace sorvel
