// The panel model over a real recording coordinator (fake engine and processing): texts and
// flags per state, error actions, the last note, the sheet, the backfill and the pass-throughs.
#include "SorvelApp/Panel/PanelViewModel.hpp"
#include "SorvelApp/Shell/RecordingCoordinatorTestSupport.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/ThreadLatch.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelCore/CaptureEngine/CaptureStartFailure.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QUrlQuery>

#include <set>
#include <stdexcept>

namespace sorvel {
namespace {

using test::awaitTask;
using test::CoordinatorHarness;
using test::TaskGate;
using test::waitFor;
using Action = PanelViewModel::ErrorAction;
using Hint = PanelViewModel::SummaryHint;
using Quit = PanelViewModel::QuitConfirmationKind;

struct RetryCall {
    std::filesystem::path note;
    SummaryFormat format;
    std::optional<std::string> instructions;
    std::string key;
};

// A panel over a harness coordinator whose functions record what they are asked; the retry
// answers with the scripted results in turn (success when they run out), optionally after a
// gate opens.
struct PanelHarness {
    PanelHarness() { settings->setVaultPath(coordinator.folder.path().string()); }

    PanelViewModel& panel() {
        if (!model)
            model = std::make_unique<PanelViewModel>(PanelViewModel::Collaborators{
                .coordinator = coordinator.coordinator.get(),
                .settings = settings,
                .revealInFinderHandler =
                    [this](const std::filesystem::path& note) { revealed.push_back(note); },
                .openSettings = [this](SettingsTab tab) { openedTabs.push_back(tab); },
                .openURLHandler = [this](const QUrl& url) { openedURLs.push_back(url); },
                .availableAppsProvider = {},
                .permissionRequester = [this] { return requestPermission(); },
                .apiKeyProvider = [this] { return key; },
                .retry =
                    [this](std::filesystem::path note, SummaryFormat format,
                           std::optional<std::string> instructions, std::string apiKey) {
                        return runRetry({note, format, instructions, apiKey});
                    },
                .canSummarize =
                    [this](const std::filesystem::path& note) {
                        return note.filename() != "plain.md";
                    },
                .pendingScan =
                    [this] {
                        ++scans;
                        return pending;
                    },
                .notesBlockedProvider = [this] { return notesBlocked; },
                .notesRetrySaveAction = [this] { return retrySave(); },
                .notesCopyAction = [this] { ++copies; },
                .notesConfirmLossAction = [this] { ++losses; },
                .requestNotesPaneAction = [this] { ++notesPaneRequests; },
                .newestNote = {},
                .isQueued =
                    [this](const std::string& filename) { return queuedNames.contains(filename); },
                .noteInVault = [this](const std::filesystem::path&) { return !vaultAway; },
                .lookUpNote = lookUpNote,
            });
        return *model;
    }

    QCoro::Task<RetryUIResult> runRetry(RetryCall call) {
        retryCalls.push_back(call);
        if (const auto waitAt = retryGate)
            co_await waitAt->pass();
        if (retryResults.empty())
            co_return RetryUIResult::success();
        const RetryUIResult result = retryResults.front();
        retryResults.erase(retryResults.begin());
        co_return result;
    }
    QCoro::Task<bool> requestPermission() {
        ++permissionRequests;
        co_return settingsOpen;
    }
    QCoro::Task<bool> retrySave() {
        ++saveRetries;
        co_return saveSucceeds;
    }

    // Starts a meeting through the coordinator and waits until it records.
    void startRecording() {
        coordinator.coordinator->toggle();
        ASSERT_TRUE(waitFor(
            [&] { return coordinator.coordinator->state() == RecordingState::recording(); }));
    }
    // Stops it through the coordinator (not the panel) and waits for the processing.
    void stopElsewhere() {
        coordinator.coordinator->toggle();
        awaitTask(coordinator.coordinator->waitForInFlightToggle());
    }
    void finishMeeting(const std::filesystem::path& note) {
        coordinator.processing->result.noteURL = note;
        startRecording();
        stopElsewhere();
    }

    CoordinatorHarness coordinator;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<AppSettingsStore> settings = std::make_shared<AppSettingsStore>(defaults);
    std::optional<std::string> key = "sk-ant-test";
    std::vector<std::filesystem::path> pending;
    std::vector<RetryUIResult> retryResults;
    std::shared_ptr<TaskGate> retryGate;
    std::vector<RetryCall> retryCalls;
    std::vector<std::filesystem::path> revealed;
    std::vector<SettingsTab> openedTabs;
    std::vector<QUrl> openedURLs;
    bool notesBlocked = false;
    bool saveSucceeds = true;
    // Whether a sound settings program opens when access is to be granted.
    bool settingsOpen = true;
    // The offline queue's note names, and whether the vault's drive is away.
    std::set<std::string> queuedNames;
    bool vaultAway = false;
    int scans = 0;
    int permissionRequests = 0;
    int saveRetries = 0;
    int copies = 0;
    int losses = 0;
    int notesPaneRequests = 0;
    // Where a note is now; empty: where it was written.
    std::function<PanelViewModel::NoteLookup(const std::filesystem::path&)> lookUpNote;
    std::unique_ptr<PanelViewModel> model;
};

TEST(PanelViewModel, TextsAndFlagsPerState) {
    const QString summarizing = QString::fromUtf8(
        "Summarizing via Claude — transcript text and, if enabled, your meeting notes are sent. "
        "No audio.");
    const QString queued =
        "Saved locally - Sorvel will add it to your vault when it's reachable again.";
    struct Row {
        RecordingState state;
        std::optional<QString> status;
        QString button;
    };
    const std::vector<Row> rows{
        {RecordingState::done("/v/Weekly sync.md"), "Note created", "Start recording"},
        {RecordingState::queued("Weekly sync.md"), queued, "Start recording"},
        {RecordingState::error("The vault is gone.", RecordingErrorAction::chooseVault),
         "The vault is gone.", "Start recording"},
        {RecordingState::idle(), std::nullopt, "Start recording"},
        {RecordingState::recording(), std::nullopt, "Stop recording"},
        {RecordingState::transcribing(), QString::fromUtf8("Transcribing locally…"),
         "Start recording"},
        {RecordingState::summarizing(), summarizing, "Start recording"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(RecordingState::caseName(row.state.stateCase()));
        EXPECT_EQ(PanelViewModel::statusTextFor(row.state), row.status);
        EXPECT_EQ(PanelViewModel::buttonTitleFor(row.state), row.button);
        const bool recording = row.state == RecordingState::recording();
        EXPECT_EQ(PanelViewModel::badgeTextFor(row.state, 65),
                  recording ? QString::fromUtf8("● 1:05") : QString("Ready"));
    }
    EXPECT_EQ(PanelViewModel::badgeTextFor(RecordingState::recording(), 3725),
              QString::fromUtf8("● 1:02:05"));

    // The instance reads the coordinator: recording, transcribing, done.
    PanelHarness harness;
    auto& panel = harness.panel();
    EXPECT_EQ(panel.badgeText(), "Ready");
    EXPECT_FALSE(panel.statusText().has_value());
    harness.coordinator.processing->gate = std::make_shared<TaskGate>();
    harness.startRecording();
    EXPECT_TRUE(panel.isRecording());
    EXPECT_TRUE(panel.showsNotice());
    EXPECT_EQ(panel.buttonTitle(), "Stop recording");
    EXPECT_EQ(panel.badgeText(), QString::fromUtf8("● 0:00"));
    harness.coordinator.coordinator->toggle();
    ASSERT_TRUE(waitFor([&] { return panel.isTranscribing(); }));
    EXPECT_FALSE(panel.isRecording());
    EXPECT_EQ(panel.statusText(), QString::fromUtf8("Transcribing locally…"));
    harness.coordinator.coordinator->markSummarizing();
    EXPECT_TRUE(panel.isSummarizing());
    EXPECT_EQ(panel.statusText(), summarizing);
    harness.coordinator.processing->gate->open();
    awaitTask(harness.coordinator.coordinator->waitForInFlightToggle());
    EXPECT_TRUE(panel.isDone());
    EXPECT_EQ(panel.statusText(), "Note created");
    EXPECT_EQ(panel.lastNoteTitle(), "Note");
}

// A queued note's line says what it waits for; every other state's line is the same whatever
// the vault's state, and the open panel hears each change of it.
TEST(PanelViewModel, TheQueuedLineNamesWhatTheNoteWaitsFor) {
    using Wait = PanelViewModel::QueuedNoteWait;
    const QString forVault =
        "Saved locally - Sorvel will add it to your vault when it's reachable again.";
    const QString forFolder =
        "Saved locally - Sorvel will add it to your output folder once that folder can take notes.";
    struct Row {
        RecordingState state;
        Wait wait;
        std::optional<QString> status;
    };
    const std::vector<Row> rows{
        {RecordingState::queued("n.md"), Wait::vault, forVault},
        {RecordingState::queued("n.md"), Wait::outputFolder, forFolder},
        {RecordingState::done("/v/n.md"), Wait::outputFolder, "Note created"},
        {RecordingState::error("The vault is gone."), Wait::outputFolder, "The vault is gone."},
        {RecordingState::idle(), Wait::outputFolder, std::nullopt},
        {RecordingState::recording(), Wait::outputFolder, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(RecordingState::caseName(row.state.stateCase()));
        EXPECT_EQ(PanelViewModel::statusTextFor(row.state, row.wait), row.status);
    }

    PanelHarness harness;
    auto& panel = harness.panel();
    EXPECT_EQ(panel.queuedNoteWait(), Wait::vault);
    QSignalSpy display(&panel, &PanelViewModel::displayChanged);
    panel.setQueuedNoteWait(Wait::outputFolder);
    EXPECT_EQ(display.count(), 1);
    panel.setQueuedNoteWait(Wait::outputFolder);
    EXPECT_EQ(display.count(), 1) << "no change, no notice";
    panel.setQueuedNoteWait(Wait::vault);
    EXPECT_EQ(display.count(), 2);
}

// The button does what the state's action says; its title only labels it, so a reworded title
// (or a message that reads like one) cannot turn an action into a dismissal.
TEST(PanelViewModel, ErrorTitlesAndActions) {
    struct Row {
        std::optional<RecordingErrorAction> errorAction;
        QString shownTitle;
        Action action;
    };
    const std::vector<Row> rows{
        {std::nullopt, "OK", Action::dismiss},
        {RecordingErrorAction::openSorvel, "Open Sorvel", Action::dismiss},
        {RecordingErrorAction::chooseVault, QString::fromUtf8("Choose vault…"),
         Action::openVaultSettings},
        {RecordingErrorAction::grantAccess, QString::fromUtf8("Grant access…"),
         Action::openSystemPrivacySettings},
        {RecordingErrorAction::openNotes, "Open notes", Action::openNotes},
        {RecordingErrorAction::tryAgain, "Try again", Action::tryAgain},
        {RecordingErrorAction::chooseMicrophone, QString::fromUtf8("Choose microphone…"),
         Action::chooseMicrophone},
    };
    for (const auto& row : rows) {
        const auto state = RecordingState::error("Failed.", row.errorAction);
        SCOPED_TRACE(row.shownTitle.toStdString());
        EXPECT_EQ(PanelViewModel::errorActionTitleFor(state), row.shownTitle);
        EXPECT_EQ(PanelViewModel::errorActionFor(state), row.action);
    }
    // A message that spells an action's title carries no action.
    for (RecordingErrorAction action : allRecordingErrorActions) {
        const auto state = RecordingState::error(recordingErrorActionTitle(action));
        EXPECT_EQ(PanelViewModel::errorActionFor(state), Action::dismiss);
        EXPECT_EQ(PanelViewModel::errorActionTitleFor(state), "OK");
    }
    EXPECT_FALSE(PanelViewModel::errorActionTitleFor(RecordingState::idle()).has_value());
    EXPECT_FALSE(PanelViewModel::errorActionFor(RecordingState::done("/n.md")).has_value());
}

// The panel says a start is under way the moment it is asked for, not once the sound server
// answers; an earlier error and its button give way to it meanwhile. "Try again" starts again.
TEST(PanelViewModel, AStartShowsAtOnceAndTryAgainStartsAgain) {
    PanelHarness harness;
    auto& panel = harness.panel();
    auto& coordinator = *harness.coordinator.coordinator;
    harness.coordinator.prepareEngine = [](test::FakeCaptureEngine& engine) {
        engine.holdStart();
        engine.startError = std::make_exception_ptr(
            CaptureStartFailure("Could not initialize microphone capture: Cannot reach the sound "
                                "server: Timeout",
                                CaptureStartFailure::Kind::connectionTimedOut));
    };
    QSignalSpy display(&panel, &PanelViewModel::displayChanged);
    panel.toggle();
    // No turn of the event loop yet.
    EXPECT_GE(display.count(), 1);
    EXPECT_TRUE(panel.isStarting());
    EXPECT_EQ(panel.statusText(), QString::fromUtf8("Starting recording…"));
    EXPECT_EQ(panel.badgeText(), QString::fromUtf8("Starting…")) << "not \"Ready\"";
    ASSERT_TRUE(waitFor([&] {
        return !harness.coordinator.engines.empty() &&
               harness.coordinator.engine().startCalls() == 1;
    }));
    EXPECT_TRUE(panel.isStarting()) << "still waiting for the sound server";
    harness.coordinator.engine().releaseStart();
    ASSERT_TRUE(panel.pendingUpdate().has_value());
    awaitTask(panel.pendingUpdate()->wait());
    EXPECT_FALSE(panel.isStarting());
    EXPECT_EQ(panel.badgeText(), "Ready");
    EXPECT_EQ(panel.errorMessage(), "Sorvel couldn't reach the sound server: it isn't answering, "
                                    "so recording didn't start.");
    EXPECT_EQ(panel.statusText(), panel.errorMessage());
    EXPECT_EQ(panel.errorActionTitle(), "Try again");
    ASSERT_EQ(panel.errorAction(), Action::tryAgain);

    // The server answers again.
    harness.coordinator.prepareEngine = [](test::FakeCaptureEngine& engine) { engine.holdStart(); };
    display.clear();
    panel.performErrorAction();
    EXPECT_GE(display.count(), 1);
    EXPECT_TRUE(panel.isStarting());
    EXPECT_EQ(panel.statusText(), QString::fromUtf8("Starting recording…"));
    EXPECT_FALSE(panel.errorMessage().has_value()) << "the last failure is not this start's";
    EXPECT_FALSE(panel.errorActionTitle().has_value());
    panel.performErrorAction(); // nothing to act on while starting
    EXPECT_EQ(coordinator.state().stateCase(), RecordingState::Case::error)
        << "the start shows the earlier state until it ends, and nothing dismissed it";
    ASSERT_TRUE(waitFor([&] {
        return harness.coordinator.engines.size() == 2 &&
               harness.coordinator.engine().startCalls() == 1;
    }));
    harness.coordinator.engine().releaseStart();
    ASSERT_TRUE(waitFor([&] { return coordinator.state() == RecordingState::recording(); }));
    EXPECT_FALSE(panel.isStarting());
    EXPECT_EQ(harness.coordinator.engines.size(), 2u) << "one start per press";
    EXPECT_EQ(harness.permissionRequests, 0) << "no access was asked for";
}

TEST(PanelViewModel, ErrorActionsOpenTheirPlaceOrDismiss) {
    PanelHarness harness;
    auto& panel = harness.panel();
    EXPECT_FALSE(panel.errorMessage().has_value());

    // An unreachable vault: the Vault tab opens and the error stays.
    harness.coordinator.processing->error =
        std::make_exception_ptr(SorvelError::vaultUnwritable("gone"));
    harness.startRecording();
    harness.stopElsewhere();
    ASSERT_EQ(panel.errorAction(), Action::openVaultSettings);
    EXPECT_EQ(panel.errorMessage(), "Your Obsidian vault folder isn't reachable right now.");
    panel.performErrorAction();
    EXPECT_EQ(harness.openedTabs, std::vector<SettingsTab>{SettingsTab::vault});
    EXPECT_EQ(panel.errorAction(), Action::openVaultSettings);

    // Any other failure: "Open Sorvel" only dismisses.
    harness.coordinator.processing->error = std::make_exception_ptr(std::runtime_error("boom"));
    harness.startRecording();
    harness.stopElsewhere();
    EXPECT_EQ(panel.errorActionTitle(), "Open Sorvel");
    EXPECT_EQ(panel.errorAction(), Action::dismiss);
    panel.performErrorAction();
    EXPECT_EQ(harness.coordinator.coordinator->state(), RecordingState::idle());
    EXPECT_FALSE(panel.errorActionTitle().has_value());
    // Without an error there is nothing to dismiss.
    panel.performErrorAction();
    EXPECT_EQ(harness.coordinator.coordinator->state(), RecordingState::idle());

    // A failed start asks for access through the requester.
    harness.coordinator.prepareEngine = [](test::FakeCaptureEngine& engine) {
        engine.startError = std::make_exception_ptr(
            CaptureStartFailure("Access denied", CaptureStartFailure::Kind::accessRefused));
    };
    harness.coordinator.coordinator->toggle();
    awaitTask(harness.coordinator.coordinator->waitForInFlightToggle());
    ASSERT_EQ(panel.errorAction(), Action::openSystemPrivacySettings);
    panel.performErrorAction();
    ASSERT_TRUE(panel.pendingUpdate().has_value());
    awaitTask(panel.pendingUpdate()->wait());
    EXPECT_EQ(harness.permissionRequests, 1);
    EXPECT_TRUE(harness.openedURLs.empty());
    EXPECT_EQ(panel.errorAction(), Action::openSystemPrivacySettings);
    EXPECT_FALSE(panel.panelNotice().has_value());
    // Where no sound settings program opens, the press is not met with silence.
    harness.settingsOpen = false;
    panel.performErrorAction();
    awaitTask(panel.pendingUpdate()->wait());
    EXPECT_EQ(harness.permissionRequests, 2);
    EXPECT_EQ(panel.panelNotice(), QString::fromUtf8(PanelViewModel::soundSettingsUnavailableText));

    panel.addAPIKey();
    EXPECT_EQ(harness.openedTabs.back(), SettingsTab::summarization);
}

// A start that found the chosen microphone unplugged says so and offers the microphone menu;
// its text is gone once the microphone is back, and no start failure outlives the next start
// that succeeds.
TEST(PanelViewModel, AnUnpluggedMicrophoneIsSaidSoUntilItIsBackOrAStartSucceeds) {
    PanelHarness harness;
    auto& panel = harness.panel();
    auto& coordinator = *harness.coordinator.coordinator;
    const auto unplugged = [](test::FakeCaptureEngine& engine) {
        engine.startError = std::make_exception_ptr(CaptureStartFailure(
            "Requested input microphone \"virtmic\" was not found among the available input "
            "devices.",
            CaptureStartFailure::Kind::deviceNotFound));
    };
    const QString notConnected =
        QString::fromUtf8(RecordingCoordinator::microphoneNotConnectedMessage);
    harness.coordinator.microphoneConnected->store(false);
    harness.coordinator.prepareEngine = unplugged;
    panel.toggle();
    awaitTask(coordinator.waitForInFlightToggle());
    EXPECT_EQ(panel.statusText(), notConnected);
    EXPECT_EQ(panel.errorMessage(), notConnected);
    EXPECT_EQ(panel.errorActionTitle(), QString::fromUtf8("Choose microphone…"));
    QSignalSpy menuRequests(&panel, &PanelViewModel::microphoneChoiceRequested);
    panel.performErrorAction();
    EXPECT_EQ(menuRequests.count(), 1);
    EXPECT_EQ(harness.permissionRequests, 0) << "no access is asked for";

    harness.coordinator.microphoneConnected->store(true);
    ASSERT_TRUE(waitFor([&] { return !panel.errorMessage().has_value(); }));
    EXPECT_FALSE(panel.statusText().has_value());
    EXPECT_FALSE(panel.errorActionTitle().has_value());

    // Unplugged again, then a start that succeeds (another microphone chosen meanwhile).
    harness.coordinator.microphoneConnected->store(false);
    panel.toggle();
    awaitTask(coordinator.waitForInFlightToggle());
    ASSERT_EQ(panel.errorMessage(), notConnected);
    harness.coordinator.prepareEngine = {};
    panel.toggle();
    awaitTask(coordinator.waitForInFlightToggle());
    ASSERT_TRUE(panel.isRecording());
    EXPECT_FALSE(panel.errorMessage().has_value());
    EXPECT_FALSE(panel.errorActionTitle().has_value());
    EXPECT_FALSE(panel.panelNotice().has_value());
    EXPECT_NE(panel.statusText(), notConnected);
}

// A voice memo whose note waits in the queue (the vault's drive away) is told as queued, in a
// queued meeting's words, with nothing to open; once its note is in the vault it reads as
// created with its actions. A note is offered to open only while it is in the vault, and a
// meeting that ends later is the one told.
TEST(PanelViewModel, AQueuedVoiceMemoIsToldAsQueuedAndOnlyANoteInTheVaultIsOffered) {
    PanelHarness harness;
    auto& panel = harness.panel();
    const auto vault = harness.coordinator.folder.path() / "vault";
    harness.finishMeeting(vault / "Standup.md");
    ASSERT_EQ(panel.statusText(), "Note created");
    EXPECT_EQ(panel.shownNoteURL(), vault / "Standup.md");
    EXPECT_TRUE(panel.offersNoteActions());

    harness.vaultAway = true;
    harness.queuedNames = {"Voice memo.md"};
    QSignalSpy display(&panel, &PanelViewModel::displayChanged);
    panel.voiceNoteProduced(vault / "Voice memo.md");
    EXPECT_EQ(display.count(), 1);
    EXPECT_EQ(panel.statusText(), QString::fromUtf8(PanelViewModel::queuedForVaultText));
    EXPECT_FALSE(panel.isDone());
    EXPECT_FALSE(panel.shownNoteURL().has_value());
    EXPECT_FALSE(panel.offersNoteActions());
    EXPECT_EQ(panel.summaryHint(), Hint::none);

    // The queue writes it once the drive is back.
    harness.queuedNames.clear();
    harness.vaultAway = false;
    panel.noteWhereaboutsChanged();
    EXPECT_EQ(display.count(), 2);
    EXPECT_EQ(panel.statusText(), "Note created");
    EXPECT_EQ(panel.shownNoteURL(), vault / "Voice memo.md");
    EXPECT_TRUE(panel.offersNoteActions());
    EXPECT_EQ(panel.lastNoteURL(), vault / "Standup.md") << "the meeting's own note stays";

    // A written note whose drive went away is told as created, but not offered to open.
    harness.vaultAway = true;
    EXPECT_EQ(panel.statusText(), "Note created");
    EXPECT_FALSE(panel.offersNoteActions());

    // A meeting that ends after the memo is the outcome told.
    harness.vaultAway = false;
    harness.finishMeeting(vault / "Retro.md");
    EXPECT_EQ(panel.shownNoteURL(), vault / "Retro.md");
    EXPECT_TRUE(panel.offersNoteActions());
}

// Reading the panel's values never looks for a note: the last note is looked for when it is
// made, when the panel appears, when the history or the vault changes, one walk of the vault at
// a time, and what a walk finds is what the panel then offers.
TEST(PanelViewModel, TheLastNoteIsLookedForOnEventsNeverWhileItsValuesAreRead) {
    PanelHarness harness;
    const auto vault = harness.coordinator.folder.path() / "vault";
    const auto written = vault / "Standup.md";
    const auto filed = vault / "Projects" / "Standup with Sam.md";
    struct Counts {
        std::atomic<int> lookups = 0;
        std::atomic<int> walks = 0;
    };
    const auto counts = std::make_shared<Counts>();
    const auto latch = std::make_shared<test::ThreadLatch>();
    harness.lookUpNote = [counts, latch, filed](const std::filesystem::path&) {
        ++counts->lookups;
        return PanelViewModel::NoteLookup{.search = [counts, latch, filed] {
            ++counts->walks;
            latch->hold();
            return std::function<std::optional<std::filesystem::path>()>(
                [filed]() -> std::optional<std::filesystem::path> { return filed; });
        }};
    };
    auto& panel = harness.panel();
    EXPECT_EQ(counts->lookups, 0) << "no note to look for yet";
    harness.finishMeeting(written);
    ASSERT_TRUE(waitFor([&] { return counts->walks == 1; }));
    const int lookups = counts->lookups;

    const auto readEverything = [&] {
        for (int round = 0; round < 5; ++round) {
            (void)panel.newestNoteURL();
            (void)panel.shownNoteURL();
            (void)panel.offersNoteActions();
            (void)panel.lastNoteTitle();
            (void)panel.statusText();
            (void)panel.isDone();
        }
    };
    readEverything();
    EXPECT_EQ(counts->lookups, lookups) << "a getter looked";
    EXPECT_EQ(panel.shownNoteURL(), written) << "where it was written until the walk ends";

    // Events while the walk runs look where the note was seen, but start no second walk.
    panel.panelShown();
    panel.refreshNewestNote();
    panel.noteWhereaboutsChanged();
    EXPECT_GT(counts->lookups, lookups);
    EXPECT_EQ(counts->walks, 1);

    // The walk ends: the note is offered where it is; the events during it walk once more.
    latch->open();
    ASSERT_TRUE(waitFor([&] { return panel.shownNoteURL() == filed && counts->walks == 2; }));
    EXPECT_EQ(panel.newestNoteURL(), filed);
    EXPECT_EQ(panel.lastNoteTitle(), "Standup with Sam");
    EXPECT_TRUE(panel.offersNoteActions());

    // Recording: the panel is read every second, and looks for nothing.
    harness.startRecording();
    const int whileRecording = counts->lookups;
    const int walksWhileRecording = counts->walks;
    readEverything();
    EXPECT_EQ(counts->lookups, whileRecording);
    EXPECT_EQ(counts->walks, walksWhileRecording);
    EXPECT_EQ(panel.newestNoteURL(), filed);
}

TEST(PanelViewModel, SummaryHintOnlyWhenDoneAndQuitKindPrefersUnsavedNotes) {
    const std::vector<std::pair<SummaryOutcome, Hint>> outcomes{
        {SummaryOutcome::skippedNoAPIKey, Hint::addAPIKey},
        {SummaryOutcome::failed, Hint::retry},
        {SummaryOutcome::summarized, Hint::none},
        {SummaryOutcome::skippedNoSummarizer, Hint::none},
    };
    for (const auto& [outcome, hint] : outcomes) {
        EXPECT_EQ(PanelViewModel::summaryHintFor(RecordingState::done("/n.md"), outcome), hint);
        for (const auto& other : {RecordingState::idle(), RecordingState::recording(),
                                  RecordingState::queued("n.md"), RecordingState::error("x")})
            EXPECT_EQ(PanelViewModel::summaryHintFor(other, outcome), Hint::none);
    }

    PanelHarness harness;
    auto& panel = harness.panel();
    harness.coordinator.processing->result.summaryOutcome = SummaryOutcome::failed;
    EXPECT_EQ(panel.quitConfirmationKind(), Quit::none);
    harness.startRecording();
    EXPECT_EQ(panel.summaryHint(), Hint::none);
    EXPECT_EQ(panel.quitConfirmationKind(), Quit::recording);
    harness.notesBlocked = true;
    EXPECT_TRUE(panel.notesBlocked());
    EXPECT_EQ(panel.quitConfirmationKind(), Quit::notesUnsaved);
    harness.notesBlocked = false;
    harness.stopElsewhere();
    EXPECT_EQ(panel.summaryHint(), Hint::retry);
    EXPECT_EQ(panel.quitConfirmationKind(), Quit::none);
}

TEST(PanelViewModel, LastNoteFollowsEveryFinishedMeeting) {
    PanelHarness harness;
    const auto vault = harness.coordinator.folder.path() / "vault";
    harness.finishMeeting(vault / "First.md");
    // Built while the coordinator shows a note: picks it up.
    auto& panel = harness.panel();
    EXPECT_EQ(panel.lastNoteURL(), vault / "First.md");
    EXPECT_EQ(panel.lastNoteTitle(), "First");

    // A stop made outside the panel (shortcut, tray menu) still moves the note row on.
    harness.finishMeeting(vault / "Second.md");
    EXPECT_EQ(panel.lastNoteURL(), vault / "Second.md");

    // Through the panel's own toggle, and later states never clear it.
    harness.coordinator.processing->result.noteURL = vault / "Third.md";
    panel.toggle();
    ASSERT_TRUE(waitFor([&] { return panel.isRecording(); }));
    panel.toggle();
    ASSERT_TRUE(panel.pendingUpdate().has_value());
    awaitTask(panel.pendingUpdate()->wait());
    EXPECT_EQ(panel.lastNoteURL(), vault / "Third.md");
    harness.startRecording();
    EXPECT_EQ(panel.lastNoteURL(), vault / "Third.md");

    panel.revealInFinder(*panel.lastNoteURL());
    EXPECT_EQ(harness.revealed, std::vector<std::filesystem::path>{vault / "Third.md"});
}

// A start pressed while the last meeting is processed (the shortcut reaches the coordinator
// directly) is refused, and the panel says so at once; the start is not offered meanwhile, and
// the notice goes when that processing ends.
TEST(PanelViewModel, AStartRefusedWhileTheLastMeetingIsProcessedIsToldAndNotOffered) {
    PanelHarness harness;
    auto& panel = harness.panel();
    harness.coordinator.processing->gate = std::make_shared<TaskGate>();
    EXPECT_FALSE(panel.startBlocked());
    harness.startRecording();
    EXPECT_FALSE(panel.startBlocked()) << "Stop is offered while recording";
    harness.coordinator.coordinator->toggle();
    ASSERT_TRUE(waitFor([&] { return harness.coordinator.processing->requests.size() == 1; }));
    EXPECT_TRUE(panel.startBlocked());

    struct Row {
        bool summarizing;
        const char* message;
    };
    for (const Row& row : {Row{false, RecordingCoordinator::refusedWhileTranscribingMessage},
                           Row{true, RecordingCoordinator::refusedWhileSummarizingMessage}}) {
        if (row.summarizing)
            harness.coordinator.coordinator->markSummarizing();
        harness.coordinator.coordinator->toggle(); // the shortcut
        EXPECT_EQ(panel.panelNotice(), QString::fromUtf8(row.message));
        EXPECT_TRUE(panel.startBlocked());
        EXPECT_EQ(harness.coordinator.engines.size(), 1u) << "no second recording";
    }
    panel.toggle(); // the panel's own button, were it pressed
    EXPECT_EQ(panel.panelNotice(),
              QString::fromUtf8(RecordingCoordinator::refusedWhileSummarizingMessage));
    EXPECT_EQ(harness.coordinator.coordinator->state(), RecordingState::summarizing());

    harness.coordinator.processing->gate->open();
    ASSERT_TRUE(waitFor([&] { return panel.isDone(); }));
    EXPECT_FALSE(panel.panelNotice().has_value()) << "no longer true once the note is there";
    EXPECT_FALSE(panel.startBlocked());
    EXPECT_EQ(harness.coordinator.engines.size(), 1u);
}

TEST(PanelViewModel, BackfillShowsProgressAndScansTwice) {
    PanelHarness harness;
    harness.settings->setSummaryFormat(SummaryFormat::standUp);
    harness.settings->setCustomInstructions("Be brief.");
    harness.pending = {"/v/a.md", "/v/b.md", "/v/c.md"};
    harness.retryResults = {RetryUIResult::success(),
                            RetryUIResult::failure("Your Anthropic account has a billing issue."),
                            RetryUIResult::failure("Second failure.")};
    auto& panel = harness.panel();
    std::vector<std::optional<QString>> progress;
    QObject::connect(&panel, &PanelViewModel::backfillProgressChanged,
                     [&] { progress.push_back(panel.backfillProgress()); });

    awaitTask(panel.summarizePending());

    EXPECT_EQ(progress, (std::vector<std::optional<QString>>{
                            QString::fromUtf8("Summarizing 1 of 3…"),
                            QString::fromUtf8("Summarizing 2 of 3…"),
                            QString::fromUtf8("Summarizing 3 of 3…"), std::nullopt}));
    EXPECT_EQ(harness.scans, 2);
    ASSERT_EQ(harness.retryCalls.size(), 3u);
    for (const auto& call : harness.retryCalls) {
        EXPECT_EQ(call.format, SummaryFormat::standUp);
        EXPECT_EQ(call.instructions, "Be brief.");
        EXPECT_EQ(call.key, "sk-ant-test");
    }
    EXPECT_EQ(harness.retryCalls[2].note, "/v/c.md");
    // Failed notes are still pending, and the first failure is said once.
    EXPECT_EQ(panel.pendingCount(), 3);
    EXPECT_EQ(panel.panelNotice(), "Your Anthropic account has a billing issue.");
    EXPECT_TRUE(panel.backfillTask().has_value());

    // The next toggle clears the notice.
    panel.toggle();
    EXPECT_FALSE(panel.panelNotice().has_value());
}

TEST(PanelViewModel, BackfillWithoutKeySendsNothingAndSaysWhy) {
    for (const auto& key : {std::optional<std::string>(), std::optional<std::string>("")}) {
        PanelHarness harness;
        harness.key = key;
        harness.pending = {"/v/a.md", "/v/b.md"};
        harness.settings->setCustomInstructions("");
        auto& panel = harness.panel();
        awaitTask(panel.summarizePending());
        EXPECT_TRUE(harness.retryCalls.empty());
        EXPECT_EQ(panel.panelNotice(), "Add your Anthropic API key in Settings first.");
        EXPECT_EQ(panel.pendingCount(), 2);
        EXPECT_FALSE(panel.backfillProgress().has_value());
    }
    PanelHarness empty;
    awaitTask(empty.panel().summarizePending());
    EXPECT_EQ(empty.scans, 2);
    EXPECT_FALSE(empty.panel().panelNotice().has_value());
}

TEST(PanelViewModel, RetrySheetFlow) {
    PanelHarness harness;
    harness.settings->setSummaryFormat(SummaryFormat::oneOnOne);
    harness.settings->setCustomInstructions("Bullet points only.");
    auto& panel = harness.panel();

    // Nothing to retry yet: the sheet stays open with the reason.
    panel.beginRetry();
    EXPECT_TRUE(panel.isRetrySheetPresented());
    EXPECT_EQ(panel.retryFormat(), SummaryFormat::oneOnOne);
    EXPECT_EQ(panel.retryInstructions(), "Bullet points only.");
    awaitTask(panel.confirmRetry());
    EXPECT_EQ(panel.retryStatus(), "No note to retry yet.");
    EXPECT_TRUE(panel.isRetrySheetPresented());

    // A note the user picked; beginRetry's clearing does not lose it.
    panel.summarizeExistingNote("/v/Picked.md");
    EXPECT_EQ(panel.retryTargetURL(), std::filesystem::path("/v/Picked.md"));
    EXPECT_FALSE(panel.lastNoteURL().has_value());
    EXPECT_FALSE(panel.retryStatus().has_value());

    // No key (absent or empty): nothing is called.
    for (const auto& key : {std::optional<std::string>(), std::optional<std::string>("")}) {
        harness.key = key;
        awaitTask(panel.confirmRetry());
        EXPECT_EQ(panel.retryStatus(), "Add your Anthropic API key in Settings first.");
        EXPECT_TRUE(harness.retryCalls.empty());
    }
    harness.key = "sk-ant-test";

    // A failure keeps the sheet and the user's choices; emptied instructions send none.
    panel.setRetryFormat(SummaryFormat::standUp);
    panel.setRetryInstructions("");
    harness.retryResults = {RetryUIResult::failure("This note has no transcript to summarize.")};
    awaitTask(panel.confirmRetry());
    ASSERT_EQ(harness.retryCalls.size(), 1u);
    EXPECT_EQ(harness.retryCalls[0].note, "/v/Picked.md");
    EXPECT_EQ(harness.retryCalls[0].format, SummaryFormat::standUp);
    EXPECT_FALSE(harness.retryCalls[0].instructions.has_value());
    EXPECT_EQ(panel.retryStatus(), "This note has no transcript to summarize.");
    EXPECT_TRUE(panel.isRetrySheetPresented());
    EXPECT_EQ(panel.retryFormat(), SummaryFormat::standUp);

    // Success closes the sheet; the status survives until the next opening.
    awaitTask(panel.confirmRetry());
    EXPECT_EQ(panel.retryStatus(), "Summary updated.");
    EXPECT_FALSE(panel.isRetrySheetPresented());
    panel.beginRetry();
    EXPECT_FALSE(panel.retryStatus().has_value());
    EXPECT_FALSE(panel.retryTargetURL().has_value());
}

TEST(PanelViewModel, ASecondPressWhileTheRetryRunsIsIgnored) {
    PanelHarness harness;
    harness.retryGate = std::make_shared<TaskGate>();
    auto& panel = harness.panel();
    panel.summarizeExistingNote("/v/Picked.md");
    QSignalSpy running(&panel, &PanelViewModel::isRetryRunningChanged);

    auto first = panel.confirmRetry();
    ASSERT_TRUE(waitFor([&] { return harness.retryCalls.size() == 1; }));
    EXPECT_TRUE(panel.isRetryRunning());
    awaitTask(panel.confirmRetry());
    EXPECT_EQ(harness.retryCalls.size(), 1u);

    harness.retryGate->open();
    awaitTask(std::move(first));
    EXPECT_FALSE(panel.isRetryRunning());
    EXPECT_EQ(running.count(), 2);
    EXPECT_EQ(panel.retryStatus(), "Summary updated.");
}

TEST(PanelViewModel, ANoteWithoutSummarySectionIsRefusedVisibly) {
    PanelHarness harness;
    auto& panel = harness.panel();
    panel.summarizeExistingNote("/v/plain.md");
    EXPECT_FALSE(panel.isRetrySheetPresented());
    EXPECT_EQ(panel.retryStatus(), "This note has no Sorvel summary section to update.");
    EXPECT_EQ(panel.panelNotice(), "This note has no Sorvel summary section to update.");
    // Opening the sheet clears it.
    panel.beginRetry();
    EXPECT_FALSE(panel.panelNotice().has_value());
}

TEST(PanelViewModel, ObsidianLinkKeepsEveryCharacterOfThePath) {
    PanelHarness harness;
    const std::filesystem::path note = "/home/ann/My Vault/Q&A #3 = a+b? (draft).md";
    const auto url = harness.panel().openInObsidianURL(note);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), "obsidian");
    EXPECT_EQ(url->host(), "open");
    const QUrlQuery query(*url);
    ASSERT_EQ(query.queryItems().size(), 1);
    EXPECT_EQ(query.queryItemValue("path", QUrl::FullyDecoded).toStdString(), note.string());
    EXPECT_FALSE(url->toString(QUrl::FullyEncoded).contains(' '));
    EXPECT_FALSE(harness.panel().openInObsidianURL("relative.md").has_value());
}

TEST(PanelViewModel, PassThroughsReachTheCoordinatorAndSettings) {
    PanelHarness harness;
    auto& panel = harness.panel();
    QSignalSpy microphone(&panel, &PanelViewModel::micDeviceUIDChanged);
    panel.setMicDeviceUID("alsa_input.usb");
    EXPECT_EQ(harness.settings->micDeviceUID(), "alsa_input.usb");
    panel.setMicDeviceUID(std::nullopt);
    EXPECT_FALSE(panel.micDeviceUID().has_value());
    EXPECT_FALSE(harness.defaults->value("com.sorvel.app.settings.micDeviceUID").has_value());
    EXPECT_EQ(microphone.count(), 2);

    const CaptureScope scope = CaptureScope::includingApps({"org.mozilla.firefox"});
    panel.setCaptureScope(scope);
    EXPECT_EQ(harness.settings->captureScope(), scope);

    panel.setTitle("Budget review");
    EXPECT_EQ(harness.coordinator.coordinator->title(), "Budget review");
    panel.setSummaryFormatDraft(SummaryFormat::standUp);
    EXPECT_EQ(harness.coordinator.coordinator->summaryFormatDraft(), SummaryFormat::standUp);
    EXPECT_EQ(panel.currentLevelDBFS(), harness.coordinator.coordinator->currentLevelDBFS());
}

TEST(PanelViewModel, UnsavedNotesFunctions) {
    PanelHarness harness;
    auto& panel = harness.panel();
    panel.copyUnsavedNotes();
    panel.confirmUnsavedNotesLossForQuit();
    EXPECT_EQ(harness.copies, 1);
    EXPECT_EQ(harness.losses, 1);

    // A meeting held back by unsaved notes is processed once they are saved.
    harness.coordinator.notes->saved = false;
    harness.startRecording();
    harness.stopElsewhere();
    ASSERT_EQ(panel.errorAction(), Action::openNotes);
    panel.performErrorAction();
    EXPECT_EQ(harness.notesPaneRequests, 1);
    harness.saveSucceeds = false;
    awaitTask(panel.retryUnsavedNotesSave());
    EXPECT_EQ(panel.errorAction(), Action::openNotes);
    harness.saveSucceeds = true;
    awaitTask(panel.retryUnsavedNotesSave());
    awaitTask(harness.coordinator.coordinator->waitForInFlightToggle());
    EXPECT_TRUE(panel.isDone());
    EXPECT_EQ(harness.saveRetries, 2);
}

QCoro::Task<std::vector<PanelViewModel::AvailableApplication>> unreachableSoundServer() {
    throw std::runtime_error("no sound server");
    co_return {};
}

QCoro::Task<std::vector<PanelViewModel::AvailableApplication>> oneApplication() {
    co_return std::vector<PanelViewModel::AvailableApplication>{{"org.example.call", "Call"}};
}

TEST(PanelViewModel, AvailableAppsFailureGivesAnEmptyList) {
    CoordinatorHarness coordinator;
    auto settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    PanelViewModel failing({
        .coordinator = coordinator.coordinator.get(),
        .settings = settings,
        .availableAppsProvider = [] { return unreachableSoundServer(); },
    });
    EXPECT_TRUE(awaitTask(failing.loadAvailableApps()).empty());

    PanelViewModel listing({
        .coordinator = coordinator.coordinator.get(),
        .settings = settings,
        .availableAppsProvider = [] { return oneApplication(); },
    });
    EXPECT_EQ(awaitTask(listing.loadAvailableApps()),
              (std::vector<PanelViewModel::AvailableApplication>{{"org.example.call", "Call"}}));
}

} // namespace
} // namespace sorvel
