/*
 * Drives the model center's view model without a window, checking what its preparation calls
 * report, refuse, cancel and activate. A test starts a task, waits until the fake preparation has
 * been called, then feeds it states and ends it with a folder or an error. Because the fake is
 * released by hand, checks can be made between two steps of one running operation. Settings, the
 * busy flag and the installed list live in a shared struct that the view model reads through
 * closures, so a test can change them mid-run. The last tests cover the error text, the memory
 * advice and the system defaults.
 */
#include "SorvelApp/Models/ModelCenterError.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "ControllablePreparation.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Support/CancellationError.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace sorvel::test {
namespace {

using Kind = ModelPreparationState::Kind;
// Held in 64 bits because products such as 64 * gib, used for the memory cases, do not fit in 32.
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// Settings, busy state and activations the view model reaches through its closures.
struct Surroundings {
    WhisperModel meeting = WhisperModel::production;
    WhisperModel dictation = WhisperModel::turbo;
    // Read through a closure at the moment of asking, so flipping it after a task has started
    // affects the later check made before activation.
    bool busy = false;
    std::vector<std::pair<WhisperModel, ModelUse>> activations;
    // Stands for the files on disk. Changing it alone notifies nobody; the view model sees the
    // change at its next refresh.
    std::vector<WhisperModel> installed;
    // Logs the order of the install queries. It keeps growing across refreshes, so a test clears
    // it before the refresh it wants to observe.
    std::vector<WhisperModel> installedAsked;
    ControllablePreparation preparation;

    // The closures capture this object by address, so it must stay in place and outlive any view
    // model built from them.
    ModelCenterViewModel::Dependencies dependencies(std::uint64_t memory = 16 * gib) {
        return {
            .meetingModel = [this] { return meeting; },
            .dictationModel = [this] { return dictation; },
            .isPipelineBusy = [this] { return busy; },
            .activate =
                [this](WhisperModel model, ModelUse use) {
                    // Records the call and also writes the setting that the matching getter reads,
                    // so a later refresh sees the new selection as it would with real settings.
                    activations.emplace_back(model, use);
                    (use == ModelUse::meetings ? meeting : dictation) = model;
                },
            .prepare = preparation.operation(),
            .isInstalled =
                [this](WhisperModel model) {
                    installedAsked.push_back(model);
                    return std::find(installed.begin(), installed.end(), model) != installed.end();
                },
            .physicalMemory = memory,
        };
    }
};

class ModelCenterViewModelHeadless : public ::testing::Test {
protected:
    // Declared before the model so that it is built first and destroyed last; the model's closures
    // point into it.
    Surroundings world;
    ModelCenterViewModel model{world.dependencies()};
};

// Follows one preparation from start to finish and checks which states reach the caller's
// callback, and in what order relative to the stored result.
TEST_F(ModelCenterViewModelHeadless, SuccessReportsStatesThenOneReadyAfterTheResult) {
    std::vector<ModelPreparationState> seen;
    // Sampled inside the callback, because checking after the task would not show whether the
    // result was stored before or after ready was announced. A single true proves both the order
    // and that ready came once.
    std::vector<bool> readyAfterResult;
    auto task = model.prepareModel(WhisperModel::small, [&](const ModelPreparationState& state) {
        seen.push_back(state);
        if (state.kind == Kind::ready)
            readyAfterResult.push_back(model.lastPreparedModel() == WhisperModel::small &&
                                       model.preparationState() == state);
    });
    // The gate closed before the first suspension.
    EXPECT_TRUE(model.isPreparing());
    EXPECT_EQ(model.preparingModel(), WhisperModel::small);
    EXPECT_EQ(model.preparationState(), ModelPreparationState::checking());
    // The revision counts accepted starts and cancellations, so the first start takes it from 0 to
    // 1.
    EXPECT_EQ(model.operationRevision(), 1);
    EXPECT_TRUE(model.operationID().has_value());
    EXPECT_EQ(model.statusText(), "Checking installed model files…");

    // The operation may not have been called yet when prepareModel returns, so wait for the call
    // before sending it states.
    ASSERT_TRUE(world.preparation.waitForCalls(1));
    world.preparation.report(ModelPreparationState::downloading(0.25));
    // The count is 1 after the download report, so the initial checking state was set on the model
    // but not passed to the callback.
    ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
    EXPECT_EQ(model.statusText(), "Downloading speech model…");
    world.preparation.report(ModelPreparationState::preparing());
    // The operation's own ready is not passed on: the view model reports ready itself.
    world.preparation.report(ModelPreparationState::ready());
    ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
    EXPECT_EQ(model.statusText(),
              "Preparing model and tokenizer… This can take a few minutes the first time.");
    // Must be set before finish: the refresh that follows the result asks for installed models,
    // and a later change would be missed.
    world.installed = {WhisperModel::small};
    world.preparation.finish("/models/small");

    EXPECT_EQ(awaitTask(std::move(task)), std::filesystem::path("/models/small"));
    EXPECT_EQ(seen, (std::vector<ModelPreparationState>{ModelPreparationState::downloading(0.25),
                                                        ModelPreparationState::preparing(),
                                                        ModelPreparationState::ready()}));
    // Had ready been announced before the result was stored, this would hold false; had the
    // operation's own ready been passed on too, it would hold two entries.
    EXPECT_EQ(readyAfterResult, std::vector<bool>{true});
    EXPECT_FALSE(model.isPreparing());
    EXPECT_FALSE(model.operationID().has_value());
    EXPECT_FALSE(model.preparingModel().has_value());
    EXPECT_TRUE(model.installedModels().contains(WhisperModel::small));
    EXPECT_EQ(model.statusText(), "Model prepared and ready to use.");
    EXPECT_EQ(world.preparation.models(), std::vector<WhisperModel>{WhisperModel::small});
}

// Compares the two refusals: busy leaves a message behind, while a second call during a
// preparation throws and leaves the running operation's id, revision and message as they were.
TEST_F(ModelCenterViewModelHeadless, ASecondCallIsRefusedWithoutTouchingTheRunningOne) {
    world.busy = true;
    EXPECT_THROW(awaitTask(model.prepareModel(WhisperModel::base)), ModelCenterError);
    // Copied now because the next accepted start clears the message; the copy is compared at the
    // end of the test.
    const auto busyText = model.errorMessage();
    world.busy = false;
    auto first = model.prepareModel(WhisperModel::base);
    ASSERT_TRUE(world.preparation.waitForCalls(1));
    EXPECT_FALSE(model.errorMessage().has_value());

    const auto operation = model.operationID();
    // Attached after the first start, so the clearing of the busy text is not counted and a count
    // of 0 speaks for the refused call alone.
    QSignalSpy errorChanges(&model, &ModelCenterViewModel::errorMessageChanged);
    try {
        awaitTask(model.prepareModel(WhisperModel::small));
        FAIL() << "a second preparation was accepted";
    } catch (const ModelCenterError& refusal) {
        EXPECT_EQ(refusal.errorCase(), ModelCenterError::Case::alreadyPreparing);
        EXPECT_STREQ(refusal.what(),
                     "A model is already being prepared. Wait for it to finish or cancel it "
                     "first.");
    }
    EXPECT_EQ(errorChanges.count(), 0);
    EXPECT_EQ(model.operationID(), operation);
    // The refusal for busy counted nothing; the accepted call counted once.
    EXPECT_EQ(model.operationRevision(), 1);
    EXPECT_EQ(world.preparation.calls(), 1);
    EXPECT_EQ(busyText, "Finish the current recording, dictation or processing job before "
                        "preparing a model.");

    // Lets the first task run to its end, so no suspended preparation is left when the fixture is
    // torn down.
    world.preparation.finish("/models/base");
    awaitTask(std::move(first));
}

TEST_F(ModelCenterViewModelHeadless, AlreadyPreparingLeavesAnEarlierErrorMessageAlone) {
    world.preparation.setHonoursStop(false);
    auto first = model.prepareModel(WhisperModel::base);
    ASSERT_TRUE(world.preparation.waitForCalls(1));
    // Both reasons to refuse now hold. The busy refusal would set a message, so an empty one shows
    // which test ran first.
    world.busy = true;
    // Busy now, but the single-flight test comes first and changes nothing.
    EXPECT_THROW(awaitTask(model.prepareModel(WhisperModel::small)), ModelCenterError);
    EXPECT_FALSE(model.errorMessage().has_value());
    world.busy = false;
    world.preparation.fail(std::make_exception_ptr(std::runtime_error("disk full")));
    // prepareModel passes the operation's exception on with its type intact and also keeps its
    // text as the error message.
    EXPECT_THROW(awaitTask(std::move(first)), std::runtime_error);
    EXPECT_EQ(model.errorMessage(), "disk full");
}

TEST_F(ModelCenterViewModelHeadless, BusyRefusalSetsTheTextWithoutStartingAnything) {
    world.busy = true;
    QSignalSpy preparing(&model, &ModelCenterViewModel::isPreparingChanged);
    EXPECT_THROW(awaitTask(model.prepareModel(WhisperModel::small)), ModelCenterError);
    EXPECT_FALSE(model.isPreparing());
    // Zero signals rules out a gate that closed and opened again at once, which the final value of
    // isPreparing alone would hide.
    EXPECT_EQ(preparing.count(), 0);
    EXPECT_EQ(model.operationRevision(), 0);
    EXPECT_FALSE(model.operationID().has_value());
    // No state was set, so the status text falls back to the refusal's message.
    EXPECT_EQ(model.statusText(), "Finish the current recording, dictation or processing job "
                                  "before preparing a model.");
    EXPECT_EQ(world.preparation.calls(), 0);
}

// A worker can still report after its preparation has ended. Such a state must not replace ready
// or reach the callback.
TEST_F(ModelCenterViewModelHeadless, StatesAfterTheEndAreDropped) {
    std::vector<ModelPreparationState> seen;
    auto task = model.prepareModel(
        WhisperModel::base, [&](const ModelPreparationState& state) { seen.push_back(state); });
    ASSERT_TRUE(world.preparation.waitForCalls(1));
    world.preparation.finish("/models/base");
    awaitTask(std::move(task));
    // A straggler from the finished preparation's worker.
    world.preparation.report(ModelPreparationState::downloading(0.9));
    // Created after the report but still in time: the report waits in the event queue and is
    // handled once waitFor runs the loop.
    QSignalSpy stateChanges(&model, &ModelCenterViewModel::preparationStateChanged);
    // Drain the queued straggler with a marker queued behind it.
    bool marker = false;
    // Posted events for one receiver run in the order they were posted, so once the marker is set
    // the straggler has been handled and the counts below are final.
    QMetaObject::invokeMethod(
        &model, [&] { marker = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitFor([&] { return marker; }));
    EXPECT_EQ(stateChanges.count(), 0);
    EXPECT_EQ(model.preparationState(), ModelPreparationState::ready());
    EXPECT_EQ(seen, std::vector<ModelPreparationState>{ModelPreparationState::ready()});
}

TEST_F(ModelCenterViewModelHeadless, CancelEndsWithTheCancelledMessageAndIgnoresLateStates) {
    std::vector<ModelPreparationState> seen;
    auto task = model.prepareAndActivate(WhisperModel::small, ModelUse::meetings);
    ASSERT_TRUE(world.preparation.waitForCalls(1));
    // The fake now ignores the stop request, which keeps the operation running so that the
    // cancelling phase can be inspected. It must be set before the cancel.
    world.preparation.setHonoursStop(false);
    model.cancelPreparation();
    EXPECT_TRUE(model.isCancelling());
    // One step for the start and one for the cancel.
    EXPECT_EQ(model.operationRevision(), 2);
    EXPECT_TRUE(world.preparation.stopRequested());
    EXPECT_EQ(model.statusText(), "Finishing the current preparation safely…");
    QSignalSpy stateChanges(&model, &ModelCenterViewModel::preparationStateChanged);
    world.preparation.report(ModelPreparationState::downloading(0.5));
    // The operation completes anyway: the folder is dropped.
    world.preparation.finish("/models/small");
    // Returns normally although the preparation was cancelled: prepareAndActivate turns the
    // outcome into status text, where prepareModel would throw.
    awaitTask(std::move(task));

    EXPECT_EQ(model.statusText(), "Preparation cancelled. Your active model has not changed.");
    EXPECT_FALSE(model.preparationState().has_value());
    EXPECT_FALSE(model.isPreparing());
    EXPECT_FALSE(model.isCancelling());
    EXPECT_FALSE(model.lastPreparedModel().has_value());
    EXPECT_TRUE(world.activations.empty());
    // Only the end's own change (to none): the late downloading state never showed.
    EXPECT_EQ(stateChanges.count(), 1);
}

// Here the fake keeps its default of ending on a stop request, so no finish call is needed and the
// cancellation comes from the operation itself.
TEST_F(ModelCenterViewModelHeadless, CancelThatTheOperationHonoursThrowsCancellation) {
    auto task = model.prepareModel(WhisperModel::base);
    ASSERT_TRUE(world.preparation.waitForCalls(1));
    model.cancelPreparation();
    EXPECT_THROW(awaitTask(std::move(task)), CancellationError);
    EXPECT_EQ(model.errorMessage(), "Preparation cancelled. Your active model has not changed.");
}

// A caller's token differs from cancelPreparation: it does not interrupt the work, and is looked
// at once the folder is there.
TEST_F(ModelCenterViewModelHeadless, CallerStopSeenOnlyWhenTheFolderArrives) {
    std::stop_source caller;
    auto task = model.prepareModel(WhisperModel::base, {}, caller.get_token());
    ASSERT_TRUE(world.preparation.waitForCalls(1));
    caller.request_stop();
    // Not passed on to the work.
    EXPECT_FALSE(world.preparation.stopRequested());
    // The operation succeeds, yet the caller gets a cancellation and the folder is not recorded as
    // the last prepared model.
    world.preparation.finish("/models/base");
    EXPECT_THROW(awaitTask(std::move(task)), CancellationError);
    EXPECT_EQ(model.errorMessage(), "Preparation cancelled. Your active model has not changed.");
    EXPECT_FALSE(model.lastPreparedModel().has_value());
}

// With nothing running, a cancel must not raise the revision or leave the cancelling flag set, as
// no operation would come along to clear it.
TEST_F(ModelCenterViewModelHeadless, CancelWhileIdleChangesNothing) {
    QSignalSpy revisions(&model, &ModelCenterViewModel::operationRevisionChanged);
    QSignalSpy cancelling(&model, &ModelCenterViewModel::isCancellingChanged);
    model.cancelPreparation();
    EXPECT_EQ(model.operationRevision(), 0);
    EXPECT_FALSE(model.isCancelling());
    EXPECT_EQ(revisions.count(), 0);
    EXPECT_EQ(cancelling.count(), 0);
    EXPECT_FALSE(model.statusText().has_value());
}

TEST_F(ModelCenterViewModelHeadless, PrepareAndActivateActivatesOnceAndRefreshes) {
    auto task = model.prepareAndActivate(WhisperModel::small, ModelUse::meetings);
    ASSERT_TRUE(world.preparation.waitForCalls(1));
    // A button pressed meanwhile does nothing.
    awaitTask(model.prepareAndActivate(WhisperModel::base, ModelUse::dictation));
    EXPECT_EQ(world.preparation.calls(), 1);
    // Taken while the operation is running, so the difference below covers the refreshes made at
    // its end and not those made earlier.
    const int revision = model.revision();
    world.preparation.finish("/models/small");
    awaitTask(std::move(task));
    EXPECT_EQ(world.activations, (std::vector<std::pair<WhisperModel, ModelUse>>{
                                     {WhisperModel::small, ModelUse::meetings}}));
    EXPECT_EQ(model.selectedMeetingModel(), WhisperModel::small);
    // One refresh after the result, one after activation.
    EXPECT_EQ(model.revision(), revision + 2);
}

// Checks which pairs of model and use are accepted. Tiny is refused for both uses and turbo is
// accepted for dictation but not for meetings.
TEST_F(ModelCenterViewModelHeadless, OnlyOfferedModelsOrTurboForDictationArePrepared) {
    struct Case {
        WhisperModel model;
        ModelUse use;
        bool prepared;
    };
    // The last row is the meeting model already selected at the start; choosing it again still
    // prepares and activates it.
    const std::vector<Case> cases{
        {WhisperModel::tiny, ModelUse::meetings, false},
        {WhisperModel::tiny, ModelUse::dictation, false},
        {WhisperModel::turbo, ModelUse::meetings, false},
        {WhisperModel::turbo, ModelUse::dictation, true},
        {WhisperModel::production, ModelUse::meetings, true},
    };
    for (const auto& c : cases) {
        // The cases share one view model and one fake whose counts add up, so each is judged by
        // its difference from these values.
        const int before = world.preparation.calls();
        const auto activationsBefore = world.activations.size();
        auto task = model.prepareAndActivate(c.model, c.use);
        if (c.prepared) {
            ASSERT_TRUE(world.preparation.waitForCalls(before + 1));
            world.preparation.finish("/models/x");
        }
        // A refused pair gives a task that ends by itself without an exception, so both outcomes
        // can be awaited the same way.
        awaitTask(std::move(task));
        SCOPED_TRACE(std::string(c.model.rawValue()) + " for " + rawValue(c.use).toStdString());
        EXPECT_EQ(world.preparation.calls(), before + (c.prepared ? 1 : 0));
        EXPECT_EQ(world.activations.size(), activationsBefore + (c.prepared ? 1 : 0));
        if (c.prepared) {
            EXPECT_EQ(world.activations.back(), std::pair(c.model, c.use));
        }
    }
}

// The busy check is made again when the folder arrives, since a recording can begin during a long
// download. The model then counts as prepared but the active selection stays.
TEST_F(ModelCenterViewModelHeadless, BusyByTheEndOfTheDownloadPreparesWithoutActivating) {
    auto task = model.prepareAndActivate(WhisperModel::base, ModelUse::dictation);
    ASSERT_TRUE(world.preparation.waitForCalls(1));
    world.busy = true;
    world.preparation.finish("/models/base");
    awaitTask(std::move(task));
    EXPECT_TRUE(world.activations.empty());
    EXPECT_EQ(model.lastPreparedModel(), WhisperModel::base);
    EXPECT_EQ(model.statusText(), "Model prepared. Finish the current recording or processing "
                                  "job, then select it again. Your active model has not changed.");
}

TEST_F(ModelCenterViewModelHeadless, AFailureLeavesNothingActivated) {
    auto task = model.prepareAndActivate(WhisperModel::small, ModelUse::meetings);
    ASSERT_TRUE(world.preparation.waitForCalls(1));
    world.preparation.fail(std::make_exception_ptr(
        SorvelError::modelUnavailable("Could not prepare the speech model. Disk full.")));
    // The error does not come out of the task; it is visible only through the status text checked
    // below.
    awaitTask(std::move(task));
    EXPECT_TRUE(world.activations.empty());
    EXPECT_EQ(model.statusText(), "Could not prepare the speech model. Disk full.");
    // The state goes back to none, so the model is not left showing the checking state it started
    // with.
    EXPECT_FALSE(model.preparationState().has_value());
    EXPECT_FALSE(model.isPreparing());
}

// A refresh raises the revision each time, but the signal for installed models is sent only when
// the set differs.
TEST_F(ModelCenterViewModelHeadless, AnEqualRefreshNotifiesOnlyTheRevision) {
    world.installed = {WhisperModel::base, WhisperModel::tiny};
    // Brings the model in line with the list first, so that the second refresh finds no
    // difference.
    model.refresh();
    world.installedAsked.clear();
    QSignalSpy revisions(&model, &ModelCenterViewModel::revisionChanged);
    QSignalSpy installed(&model, &ModelCenterViewModel::installedModelsChanged);
    const int before = model.revision();
    model.refresh();
    EXPECT_EQ(model.revision(), before + 1);
    EXPECT_EQ(revisions.count(), 1);
    EXPECT_EQ(installed.count(), 0);
    // One refresh asks about five models, once each and in this order, whether or not they are
    // installed.
    EXPECT_EQ(world.installedAsked,
              (std::vector<WhisperModel>{WhisperModel::base, WhisperModel::small,
                                         WhisperModel::production, WhisperModel::turbo,
                                         WhisperModel::tiny}));
    world.installed.push_back(WhisperModel::small);
    model.refresh();
    // The earlier equal refresh added nothing to this spy, so the one signal comes from adding
    // small.
    EXPECT_EQ(installed.count(), 1);
    EXPECT_EQ(model.installedModels(),
              (std::unordered_set<WhisperModel>{WhisperModel::base, WhisperModel::tiny,
                                                WhisperModel::small}));
}

// Text is chosen by the type of error: modelUnavailable shows its own text, other SorvelError
// cases share a general one, a standard exception shows what(), and anything else, such as a
// thrown int, gets a last-resort sentence.
TEST(ModelCenterViewModelTextsHeadless, ErrorMessageByKindOfError) {
    const std::string other = "Could not prepare this speech model. Try again, or choose a "
                              "smaller model. Your active model has not changed.";
    const std::vector<std::pair<std::exception_ptr, std::string>> cases{
        {std::make_exception_ptr(SorvelError::modelUnavailable(
             "Could not prepare the speech model. No space left on device")),
         "Could not prepare the speech model. No space left on device"},
        {std::make_exception_ptr(SorvelError::captureFailed("the microphone went away")), other},
        {std::make_exception_ptr(SorvelError::noTranscript()), other},
        {std::make_exception_ptr(std::runtime_error("Permission denied")), "Permission denied"},
        {std::make_exception_ptr(42), "The operation could not be completed."},
    };
    for (const auto& [error, expected] : cases)
        EXPECT_EQ(ModelCenterViewModel::message(error).toStdString(), expected);
}

// Memory is rounded down to whole gibibytes and shown as at least 1, and the advice changes above
// 16. One byte over 16 GiB still counts as 16 and suggests Small, 17 GiB suggests Production, and
// 64.5 GiB is shown as 64.
TEST(ModelCenterViewModelTextsHeadless, RecommendationByWholeGibibytes) {
    const std::string small = " GB of memory. Start with Small, or try Base if other apps leave "
                              "little memory available. This is guidance, not a performance "
                              "guarantee.";
    const std::string production =
        " GB of memory. Production is a useful starting point for accuracy; Small uses fewer "
        "resources. Performance also depends on your chip and other open apps.";
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "This computer has 1" + small},
        {gib - 1, "This computer has 1" + small},
        {16 * gib, "This computer has 16" + small},
        {16 * gib + 1, "This computer has 16" + small},
        {17 * gib, "This computer has 17" + production},
        {64 * gib + gib / 2, "This computer has 64" + production},
    };
    for (const auto& [memory, expected] : cases) {
        // Built anew for each case because the memory size is a plain value fixed when the
        // dependencies are made, not a closure that is asked again.
        Surroundings world;
        ModelCenterViewModel model(world.dependencies(memory));
        EXPECT_EQ(model.recommendation().toStdString(), expected) << memory;
    }
}

TEST(ModelCenterViewModelTextsHeadless, DefaultsAskTheSystem) {
    // Both factors are widened before multiplying, so the product is formed in unsigned 64-bit
    // arithmetic.
    EXPECT_EQ(ModelCenterViewModel::systemPhysicalMemory(),
              static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                  static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_GT(ModelCenterViewModel::systemPhysicalMemory(), 0u);
    // A fresh home has no models.
    EXPECT_FALSE(ModelCenterViewModel::defaultIsInstalled(WhisperModel::small));
}

} // namespace
} // namespace sorvel::test
