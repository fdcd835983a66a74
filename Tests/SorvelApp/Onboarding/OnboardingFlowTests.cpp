// The wizard's model over scripted operations: navigation, the vault draft, model preparation
// with preparations held open by the test, the key and the consent.
#include "AppSupport/QtWaiting.hpp"
#include "OnboardingTestSupport.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/Support/AppSettingsNotifier.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/LegalNoticeStore.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Support/CancellationError.hpp"

#include <QCoro/QCoroSignal>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace sorvel::test {
namespace {

using Step = OnboardingFlow::Step;

// Starts a preparation and leaves it running; the returned task ends with it.
QCoro::Task<> started(OnboardingFlow& flow, WhisperModel model, std::stop_token stop = {}) {
    // QCoro tasks run at once up to their first suspension, so when this returns the flow has
    // already called its operation or refused to. That is why the tests can read
    // `preparation.calls` right after it, without running the event loop.
    return flow.startModelDownload(model, std::move(stop));
}

// With nothing stored, the consent counts as given and no onboarding as completed.
TEST(OnboardingFlowHeadless, ANewFlowOverEmptySettings) {
    FlowFixture fixture;
    auto flow = fixture.make();
    EXPECT_EQ(flow->step(), Step::welcome);
    EXPECT_FALSE(flow->isComplete());
    EXPECT_TRUE(flow->includePersonalNotesInSummary());
    // The generic template brings no output folder of its own, so both optionals stay empty.
    EXPECT_EQ(flow->vaultDraft(),
              (OnboardingFlow::VaultDraft{std::nullopt, std::nullopt, NoteTemplate::generic}));
    EXPECT_EQ(flow->modelPreparationCaption(), "Prepare the model before continuing.");
    // Whether Next is open depends on the step: here it is although no model is ready, while the
    // model step refuses in the same state.
    EXPECT_TRUE(flow->canAdvance());
}

// A missing, empty or blank draft falls back to the template's own folder, "library" for varnistel
// and none for generic. Other text comes back exactly as typed: "  Meetings " keeps its spaces, so
// blankness is judged on a trimmed copy while the result is not trimmed.
TEST(OnboardingFlowHeadless, EffectiveOutputFolder) {
    struct Case {
        NoteTemplate noteTemplate;
        // An absent draft and one of nothing but whitespace must give the same answer; the table
        // holds both for each template.
        std::optional<QString> draft;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {NoteTemplate::varnistel, std::nullopt, QStringLiteral("library")},
        {NoteTemplate::varnistel, QStringLiteral("   "), QStringLiteral("library")},
        {NoteTemplate::varnistel, QStringLiteral(""), QStringLiteral("library")},
        {NoteTemplate::generic, QStringLiteral(" \n"), std::nullopt},
        {NoteTemplate::generic, std::nullopt, std::nullopt},
        {NoteTemplate::generic, QStringLiteral("  Meetings "), QStringLiteral("  Meetings ")},
        {NoteTemplate::varnistel, QStringLiteral("Notes"), QStringLiteral("Notes")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OnboardingFlow::effectiveOutputFolder(c.noteTemplate, c.draft), c.expected)
            << (c.draft ? c.draft->toStdString() : "(none)");
}

// Fractions are held between 0 and 1, and what is not finite counts as 0. Infinity therefore
// becomes 0 and not 1, unlike 1.7. The caption rounds to the nearest percent with halves going up:
// 0.005 shows 1%, 0.125 is 12.5 and shows 13%, 0.994 shows 99%.
TEST(OnboardingFlowHeadless, ProgressClampingAndCaptions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        // As an operation might report it, out of range or not a number included.
        double fraction;
        double clamped;
        const char* caption;
    };
    const std::vector<Case> cases = {
        {0.005, 0.005, "Downloading model… 1%"},  {0.125, 0.125, "Downloading model… 13%"},
        {0.994, 0.994, "Downloading model… 99%"}, {1.7, 1.0, "Downloading model… 100%"},
        {nan, 0.0, "Downloading model… 0%"},      {-0.2, 0.0, "Downloading model… 0%"},
        {inf, 0.0, "Downloading model… 0%"},
    };
    for (const Case& c : cases) {
        // Exact comparison of doubles is fine here, since a value in range passes through
        // unchanged and the others become exactly 0 or 1.
        EXPECT_EQ(OnboardingFlow::clampedProgress(c.fraction), c.clamped) << c.fraction;
        // The state is built from the raw fraction, so a caption such as "170%" would show up
        // here.
        EXPECT_EQ(OnboardingFlow::captionFor(ModelPreparationState::downloading(c.fraction)),
                  QString::fromUtf8(c.caption))
            << c.fraction;
    }
    EXPECT_EQ(OnboardingFlow::captionFor(ModelPreparationState::checking()),
              "Checking installed files…");
    EXPECT_EQ(OnboardingFlow::captionFor(ModelPreparationState::preparing()),
              "Preparing model and tokenizer…");
    EXPECT_EQ(OnboardingFlow::captionFor(ModelPreparationState::ready()), "Model ready");
}

// Walks forward from the first step and tries the moves that a step must refuse as well as those
// it takes.
TEST(OnboardingFlowHeadless, NavigationSkipAndBackPerStep) {
    FlowFixture fixture;
    auto flow = fixture.make();
    // Skip and back where they do nothing.
    flow->skip();
    flow->back();
    EXPECT_EQ(flow->step(), Step::welcome);
    flow->next();
    EXPECT_EQ(flow->step(), Step::vault);
    // The vault step has to be left with Next, because leaving it is what stores the draft.
    flow->skip();
    EXPECT_EQ(flow->step(), Step::vault);
    // The draft has no path, so there is no folder to ask about and the step changes within the
    // call. With a path, a test has to wait for the answer first.
    flow->next();
    EXPECT_EQ(flow->step(), Step::permissions);
    EXPECT_FALSE(flow->permissionsSkipped());
    // On this step skip does two things: it moves on and it records that the permissions were
    // passed over, which the last page warns about later.
    flow->skip();
    EXPECT_EQ(flow->step(), Step::model);
    EXPECT_TRUE(flow->permissionsSkipped());
    // The model step needs a ready model; skip does nothing there.
    EXPECT_FALSE(flow->canAdvance());
    // Neither call may get past the model step, so the one check after them covers both.
    flow->next();
    flow->skip();
    EXPECT_EQ(flow->step(), Step::model);
    flow->back();
    EXPECT_EQ(flow->step(), Step::permissions);
    EXPECT_TRUE(flow->permissionsSkipped()) << "back undoes nothing";
}

// The draft and the settings are kept apart: edits change the draft, and leaving the vault step
// writes path, folder and template together.
TEST(OnboardingFlowHeadless, TheVaultStepStoresTheDraftOnNext) {
    FlowFixture fixture;
    // Stored before the flow is made, because the new flow is expected to start with this path in
    // its draft.
    fixture.settings->setVaultPath("/old/vault");
    auto flow = fixture.make();
    EXPECT_EQ(flow->vaultDraft().path, QStringLiteral("/old/vault"));
    QSignalSpy draftChanges(flow.get(), &OnboardingFlow::vaultDraftChanged);
    // The blank folder is resolved while the draft is taken in, so with varnistel the draft holds
    // "library" and not the two spaces.
    flow->setVault(std::nullopt, QStringLiteral("  "), NoteTemplate::varnistel);
    EXPECT_EQ(draftChanges.count(), 1);
    // The same input resolves to the same draft, so the comparison that decides about the signal
    // finds no difference.
    flow->setVault(std::nullopt, QStringLiteral("  "), NoteTemplate::varnistel);
    EXPECT_EQ(draftChanges.count(), 1) << "an equal draft notifies nobody";
    EXPECT_EQ(flow->vaultDraft().outputFolder, QStringLiteral("library"));
    EXPECT_EQ(fixture.settings->vaultPath(), "/old/vault") << "nothing stored before Next";
    // The first Next leaves the welcome step and the second leaves the vault step, which is the
    // one that stores.
    flow->next();
    flow->next();
    // An absent path in the draft clears the stored one; it does not mean "leave it as it was".
    EXPECT_EQ(fixture.settings->vaultPath(), std::nullopt);
    EXPECT_EQ(fixture.settings->outputFolder(), "library");
    EXPECT_EQ(fixture.settings->noteTemplate(), NoteTemplate::varnistel);
}

// Follows one preparation from start to finish, then changes the selection after it. The test
// plays the operation: it sends the states itself and decides when the preparation ends.
TEST(OnboardingFlowHeadless, ASuccessfulPreparationSwitchesTheModelAndEnablesNext) {
    FlowFixture fixture;
    // Differs from the model prepared below, so a switch of the setting can be seen.
    fixture.settings->setWhisperModel(WhisperModel::base);
    auto flow = fixture.make();
    // Three steps lie before the model step: welcome, vault and permissions.
    for (int i = 0; i < 3; ++i)
        flow->next();
    ASSERT_EQ(flow->step(), Step::model);
    flow->next();
    EXPECT_EQ(flow->step(), Step::model) << "no prepared model";

    auto running = started(*flow, WhisperModel::small);
    // Must hold before `calls[0]` is used further down.
    ASSERT_EQ(fixture.preparation.calls.size(), 1u);
    EXPECT_TRUE(flow->isPreparingModel());
    EXPECT_EQ(flow->modelPreparationState(), ModelPreparationState::checking());
    EXPECT_EQ(flow->attemptedModel(), WhisperModel::small);

    // A second start and a selection while preparing are ignored without a message.
    awaitTask(flow->startModelDownload(WhisperModel::tiny));
    flow->selectModelDraft(WhisperModel::tiny);
    EXPECT_EQ(fixture.preparation.calls.size(), 1u);
    EXPECT_EQ(flow->attemptedModel(), WhisperModel::small);
    EXPECT_EQ(flow->modelDownloadError(), std::nullopt);

    // Reports come from another thread; only downloading moves the progress.
    std::thread([report = fixture.preparation.calls[0].report] {
        report(ModelPreparationState::downloading(0.42));
    }).join();
    // The thread is already joined, but its report still has to travel to the GUI thread's event
    // loop, so the value cannot be checked at once.
    ASSERT_TRUE(waitFor([&] { return flow->modelProgress() == 0.42; }));
    EXPECT_EQ(flow->modelPreparationCaption(), "Downloading model… 42%");
    fixture.preparation.calls[0].report(ModelPreparationState::preparing());
    ASSERT_TRUE(waitFor(
        [&] { return flow->modelPreparationState() == ModelPreparationState::preparing(); }));
    // The preparing state carries no fraction, so the bar stays at 0.42 and does not fall back to
    // 0.
    EXPECT_EQ(flow->modelProgress(), 0.42);
    EXPECT_FALSE(flow->canAdvance());

    // isPreparingModel turns false last, after the settings were written.
    std::vector<std::string> order;
    // Connected after the start, so the change to true is not recorded. Each entry notes which
    // model the settings hold at the moment of the signal.
    QObject::connect(flow.get(), &OnboardingFlow::isPreparingModelChanged, [&] {
        order.push_back("preparing " + std::to_string(flow->isPreparingModel()) + " model " +
                        std::string(fixture.settings->whisperModel().rawValue()));
    });
    // Only arms a timer. The preparation ends once `awaitTask` runs the event loop.
    fixture.preparation.finish();
    awaitTask(std::move(running));
    // One entry proves two things: the signal came once, and by then the settings already held the
    // new model. A listener may therefore read the settings when preparing ends.
    EXPECT_EQ(order, std::vector<std::string>{"preparing 0 model small"});
    EXPECT_EQ(flow->readyModel(), WhisperModel::small);
    EXPECT_EQ(flow->modelProgress(), 1.0);
    EXPECT_EQ(flow->modelPreparationCaption(), "Model ready");
    EXPECT_TRUE(flow->modelReady());

    // A late report of the finished preparation changes nothing.
    fixture.preparation.calls[0].report(ModelPreparationState::downloading(0.1));
    // Gives a queued report its chance to arrive; without this the checks below would pass before
    // it was handled.
    QCoreApplication::processEvents();
    EXPECT_EQ(flow->modelPreparationState(), ModelPreparationState::ready());
    EXPECT_EQ(flow->modelProgress(), 1.0);

    // Selecting the ready model keeps its state; another clears it and disables Next.
    flow->selectModelDraft(WhisperModel::small);
    EXPECT_EQ(flow->modelPreparationState(), ModelPreparationState::ready());
    // The ready model itself is not forgotten; the state and Next just no longer apply, because
    // the selection differs from it.
    flow->selectModelDraft(WhisperModel::base);
    EXPECT_EQ(flow->modelPreparationState(), std::nullopt);
    EXPECT_FALSE(flow->canAdvance());
    // Choosing the ready model again is enough to go on, with no second preparation.
    flow->selectModelDraft(WhisperModel::small);
    flow->next();
    EXPECT_EQ(flow->step(), Step::apiKey);
}

// Reports are tied to the preparation they were handed to. One that comes after its preparation
// ended must not move the progress of the next.
TEST(OnboardingFlowHeadless, AReportOfAnEarlierPreparationIsDropped) {
    FlowFixture fixture;
    auto flow = fixture.make();
    auto first = started(*flow, WhisperModel::base);
    // A copy, so that it stays usable on its own however `calls` grows.
    const ModelStateCallback stale = fixture.preparation.calls[0].report;
    // The first preparation has to end before the second can start, since a start during a running
    // one is ignored.
    fixture.preparation.finish(std::make_exception_ptr(std::runtime_error("offline")));
    awaitTask(std::move(first));
    auto second = started(*flow, WhisperModel::small);
    ASSERT_EQ(fixture.preparation.calls.size(), 2u);
    stale(ModelPreparationState::downloading(0.9));
    fixture.preparation.calls[1].report(ModelPreparationState::downloading(0.3));
    ASSERT_TRUE(waitFor([&] { return flow->modelProgress() == 0.3; }));
    // Handles whatever is still queued after 0.3 was seen, so that a late 0.9 would show in the
    // next check.
    QCoreApplication::processEvents();
    EXPECT_EQ(flow->modelProgress(), 0.3) << "the earlier preparation's report was dropped";
    // Finishing without an error also clears the "offline" error kept from the first round, which
    // would otherwise be thrown again.
    fixture.preparation.finish();
    awaitTask(std::move(second));
}

// However a preparation fails, the outcome has the same shape: a message, no state, no ready
// model, the old model in the settings, and the last progress left standing.
TEST(OnboardingFlowHeadless, FailuresEndAsTheirTexts) {
    struct Case {
        const char* name;
        // Null where the operation itself succeeds and the flow still has to turn the result down.
        std::exception_ptr error;
        bool cancelAwaitingTask;
        bool gateClosesMeanwhile;
        const char* message;
        std::optional<ModelPreparationState> stateAfter;
    };
    // The first two rows show the error's own text. In the last two the operation returns its
    // folder, yet the flow refuses it because the awaiting task was cancelled or the gate had
    // closed.
    const std::vector<Case> cases = {
        {"model error",
         std::make_exception_ptr(
             SorvelError::modelUnavailable("Downloading model 'tiny' failed: reset")),
         false, false, "Downloading model 'tiny' failed: reset", std::nullopt},
        {"other error", std::make_exception_ptr(std::runtime_error("disk full")), false, false,
         "disk full", std::nullopt},
        {"cancellation", std::make_exception_ptr(CancellationError()), false, false,
         OnboardingFlow::cancelledText, std::nullopt},
        {"cancelled awaiting task", {}, true, false, OnboardingFlow::cancelledText, std::nullopt},
        {"gate closed at completion",
         {},
         false,
         true,
         OnboardingFlow::gateClosedAfterText,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew per case, since the gate, the held outcome and the settings all keep what a
        // case did to them.
        FlowFixture fixture;
        fixture.settings->setWhisperModel(WhisperModel::base);
        auto flow = fixture.make();
        std::stop_source cancel;
        auto running = started(*flow, WhisperModel::small, cancel.get_token());
        // Gives the flow a state and a progress to lose, so the checks below can tell which of the
        // two a failure clears.
        fixture.preparation.calls[0].report(ModelPreparationState::downloading(0.5));
        ASSERT_TRUE(waitFor([&] { return flow->modelProgress() == 0.5; }));
        // The held operation is not given the stop token and ends normally, so it is the flow that
        // must notice the request afterwards.
        if (c.cancelAwaitingTask)
            cancel.request_stop();
        if (c.gateClosesMeanwhile)
            fixture.gateOpen = false;
        // The gate was open at the start and is asked again at completion, so closing it just
        // before this line is in time.
        fixture.preparation.finish(c.error);
        awaitTask(std::move(running));
        EXPECT_EQ(flow->modelDownloadError(), QString::fromUtf8(c.message));
        EXPECT_EQ(flow->modelPreparationState(), c.stateAfter);
        EXPECT_FALSE(flow->isPreparingModel());
        EXPECT_EQ(flow->attemptedModel(), WhisperModel::small);
        EXPECT_EQ(flow->readyModel(), std::nullopt);
        // A failure leaves the progress where it was; the empty state is what tells that nothing
        // is running.
        EXPECT_EQ(flow->modelProgress(), 0.5);
        EXPECT_EQ(fixture.settings->whisperModel(), WhisperModel::base) << "old model kept";
        EXPECT_FALSE(flow->modelReady());
    }
}

// The gate is asked before anything else happens, so a refusal leaves just a message behind: no
// call and no attempted model.
TEST(OnboardingFlowHeadless, AClosedGateRefusesTheStartAndChangesNothingElse) {
    FlowFixture fixture;
    fixture.gateOpen = false;
    auto flow = fixture.make();
    // Ends without `finish()`, because the operation is not reached.
    awaitTask(flow->startModelDownload(WhisperModel::base));
    EXPECT_EQ(flow->modelDownloadError(), QString::fromUtf8(OnboardingFlow::gateClosedBeforeText));
    EXPECT_TRUE(fixture.preparation.calls.empty());
    EXPECT_EQ(flow->attemptedModel(), std::nullopt);
    EXPECT_FALSE(flow->isPreparingModel());
    flow->selectModelDraft(WhisperModel::base);
    EXPECT_EQ(flow->modelDownloadError(), std::nullopt) << "a selection clears the message";
}

// A flow given `ensureModel` instead of `prepareModel` gets bare fractions, which count as
// downloads, and it still stores the model on success. It is built by hand because FlowFixture
// supplies `prepareModel`.
TEST(OnboardingFlowHeadless, TheEnsureModelSourceReportsDownloadsAndTheManagerIsTheLast) {
    auto settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    PermissionGuidanceModel guidance(inertGuidance(), PermissionAppIdentity::current({}));
    std::vector<double> fractions;
    OnboardingFlow flow({
        .settings = settings,
        .apiKeyStore = nullptr,
        .ensureModel = [&](WhisperModel, ProgressCallback progress) -> QCoro::Task<void> {
            // Reported from a coroutine that does not suspend, so the whole preparation is over
            // before the event loop runs.
            progress(0.25);
            co_return;
        },
        .permissionGuidance = &guidance,
    });
    // Collects each announced progress. A handled 0.25 would stand beside the final 1.0.
    QObject::connect(&flow, &OnboardingFlow::modelProgressChanged,
                     [&] { fractions.push_back(flow.modelProgress()); });
    awaitTask(flow.startModelDownload(WhisperModel::base));
    // The report is queued; it arrives after the success and is dropped then.
    QCoreApplication::processEvents();
    EXPECT_EQ(flow.readyModel(), WhisperModel::base);
    EXPECT_EQ(settings->whisperModel(), WhisperModel::base);
    EXPECT_EQ(fractions, (std::vector<double>{1.0}));
}

// The typed text is trimmed before it is judged or saved, so "  sk-test \n" is saved as "sk-test"
// and mere whitespace counts as no key.
TEST(OnboardingFlowHeadless, TheKeyIsTrimmedAndNeverKept) {
    struct Case {
        QString typed;
        bool fails;
        // What the save operation accepted. It stays empty both when the flow refuses the text and
        // when saving throws.
        std::vector<std::string> saved;
        bool wasSet;
        std::optional<QString> error;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("  sk-test \n"), false, {"sk-test"}, true, std::nullopt},
        {QStringLiteral(" \n\t "),
         false,
         {},
         false,
         QString::fromUtf8(OnboardingFlow::emptyKeyText)},
        {QStringLiteral("sk-x"),
         true,
         {},
         false,
         QString::fromUtf8(OnboardingFlow::keySaveFailedText)},
    };
    for (const Case& c : cases) {
        FlowFixture fixture;
        fixture.saveFails = c.fails;
        auto flow = fixture.make();
        flow->saveAPIKey(c.typed);
        // The fixture records the key exactly as it receives it, so the trimming seen here is the
        // flow's.
        EXPECT_EQ(fixture.savedKeys, c.saved) << c.typed.toStdString();
        EXPECT_EQ(flow->apiKeyWasSet(), c.wasSet);
        EXPECT_EQ(flow->apiKeySaveError(), c.error);
    }
}

// Unlike the vault draft, the consent goes to the settings at once. The rest of the test walks to
// the end and checks that finishing twice, or going back afterwards, does no harm.
TEST(OnboardingFlowHeadless, ConsentIsWrittenThroughAndFinishingIsRepeatable) {
    FlowFixture fixture;
    auto flow = fixture.make();
    int announced = 0;
    // The notifier is shared by the whole process, so the flow serves as context and the
    // connection ends with it.
    QObject::connect(&AppSettingsNotifier::shared(), &AppSettingsNotifier::notesPrivacyDidChange,
                     flow.get(), [&](const AppSettingsStore*) { ++announced; });
    // The value is already true, and an unchanged consent announces nothing.
    flow->setIncludePersonalNotesInSummary(true);
    EXPECT_EQ(announced, 0);
    flow->setIncludePersonalNotesInSummary(false);
    EXPECT_FALSE(fixture.settings->includePersonalNotesInSummary());
    EXPECT_EQ(announced, 1);

    // A change made elsewhere reaches the flow when the consent step is entered.
    fixture.settings->setIncludePersonalNotesInSummary(true);
    // Still the flow's own value; nothing tells it of the change on the earlier steps.
    EXPECT_FALSE(flow->includePersonalNotesInSummary());
    for (int i = 0; i < 3; ++i)
        flow->next();
    auto preparing = started(*flow, WhisperModel::base);
    fixture.preparation.finish();
    awaitTask(std::move(preparing));
    flow->next();
    fixture.savedKeys.clear();
    flow->saveAPIKey(QStringLiteral("sk"));
    // Skipping the key step resets the mark that a key was set, but it does not take back the key
    // already saved.
    flow->skip();
    EXPECT_FALSE(flow->apiKeyWasSet());
    EXPECT_EQ(fixture.savedKeys, std::vector<std::string>{"sk"});
    EXPECT_EQ(flow->step(), Step::consent);
    EXPECT_TRUE(flow->includePersonalNotesInSummary());

    // The last step has none after it, so Next completes the onboarding and stays. It also
    // acknowledges the current legal text.
    flow->next();
    EXPECT_TRUE(flow->isComplete());
    EXPECT_EQ(flow->step(), Step::consent);
    EXPECT_TRUE(fixture.settings->hasCompletedOnboarding());
    EXPECT_EQ(fixture.legal->acknowledgedVersion(),
              QString::fromLatin1(LegalNoticeStore::currentVersion));
    flow->next();
    EXPECT_TRUE(flow->isComplete());
    flow->back();
    EXPECT_EQ(flow->step(), Step::apiKey);

    // A new flow over the same settings starts complete.
    EXPECT_TRUE(fixture.make()->isComplete());
}

TEST(OnboardingFlowHeadless, FinishingWithoutALegalStoreStillCompletes) {
    FlowFixture fixture;
    fixture.settings->setWhisperModel(WhisperModel::base);
    // False hands the flow a null legal store, so finishing has nothing to acknowledge.
    auto flow = fixture.make(false);
    for (int i = 0; i < 3; ++i)
        flow->next();
    auto preparing = started(*flow, WhisperModel::base);
    fixture.preparation.finish();
    awaitTask(std::move(preparing));
    // From the model step to the key, from there to the consent, and the third completes. Next
    // passes the key step without a key.
    flow->next();
    flow->next();
    flow->next();
    EXPECT_TRUE(flow->isComplete());
    EXPECT_TRUE(fixture.settings->hasCompletedOnboarding());
}

// Query and request answer differently on purpose, so the flow's value shows which of the two it
// took last.
TEST(OnboardingFlowHeadless, NotificationAndPermissionOperations) {
    auto settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    PermissionGuidanceModel guidance(inertGuidance(), PermissionAppIdentity::current({}));
    int requests = 0;
    OnboardingFlow flow({
        .settings = settings,
        .apiKeyStore = nullptr,
        .permissionStatusProvider =
            [] {
                return OnboardingFlow::PermissionStatus{true, false};
            },
        .notificationAuthorizationQuery = []() -> QCoro::Task<bool> { co_return false; },
        .notificationAuthorizationRequest = [&]() -> QCoro::Task<bool> {
            ++requests;
            co_return true;
        },
        .microphoneAuthorizationRequest = []() -> QCoro::Task<bool> { co_return true; },
        .screenRecordingAuthorizationRequest = []() -> QCoro::Task<bool> { co_return false; },
        .permissionGuidance = &guidance,
    });
    EXPECT_EQ(flow.permissionStatus(), (OnboardingFlow::PermissionStatus{true, false}));
    // The answer of the request itself is kept, with no query after it: the query here would have
    // said false.
    awaitTask(flow.requestNotificationAuthorization());
    EXPECT_TRUE(flow.notificationsAuthorized());
    EXPECT_EQ(requests, 1);
    awaitTask(flow.refreshNotificationStatus());
    EXPECT_FALSE(flow.notificationsAuthorized());
    // Microphone and screen recording answer differently, so mixing up the two operations would
    // fail one of the checks.
    EXPECT_TRUE(awaitTask(flow.requestMicrophoneAuthorization()));
    EXPECT_FALSE(awaitTask(flow.requestScreenRecordingAuthorization()));
}

} // namespace
} // namespace sorvel::test
