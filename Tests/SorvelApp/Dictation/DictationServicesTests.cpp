// The environment's dictation rules over fakes: the predicates, availability, the meeting and
// trigger gates with their texts, the hand-over before other model work, the one preparation
// at a time, retry, model activation and trigger arming.
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Dictation/DictationController.hpp"
#include "SorvelApp/Dictation/DictationFailurePresenter.hpp"
#include "SorvelApp/Dictation/DictationHotkey.hpp"
#include "SorvelApp/Dictation/DictationModelPreparation.hpp"
#include "SorvelApp/Dictation/DictationResidencyCoordinator.hpp"
#include "SorvelApp/Dictation/DictationServices.hpp"
#include "SorvelApp/Dictation/TextInserting.hpp"
#include "SorvelApp/Feedback/DictationIndicatorPresenting.hpp"
#include "SorvelApp/Platform/GlobalShortcutName.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Dictation/DictationRecording.hpp"
#include "SorvelCore/Dictation/DictationTranscribing.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace sorvel {
namespace {

using Case = RecordingState::Case;
using Mode = DictationTriggerMode;

// One journal shared by every fake, so the order of calls across them shows.
struct ServicesJournal {
    // Called from the test's thread and from workers, so the append is locked.
    void add(std::string entry) {
        const std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    // Hands out a copy, so a test can search it while workers go on appending.
    std::vector<std::string> snapshot() {
        const std::lock_guard lock(mutex);
        return entries;
    }
    std::mutex mutex;
    std::vector<std::string> entries;
};

// A gate a worker call waits at until the test opens it.
class Gate {
public:
    // A gate starts open, so tests that don't close it run straight through. Close it before the
    // call that should be held; a caller already past it isn't stopped.
    void close() {
        const std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open() {
        {
            // The lock ends with this block, before the notify, so a woken waiter doesn't find the
            // mutex still held here.
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }
    void pass() {
        std::unique_lock lock(m_mutex);
        // The predicate lets a caller through at once if the gate is already open and covers
        // spurious wake-ups. The gate stays open for later callers.
        m_opened.wait(lock, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = true;
};

class ServicesFakeTranscriber : public DictationTranscribing {
public:
    explicit ServicesFakeTranscriber(ServicesJournal& journal) : m_journal(journal) {}
    std::string transcribeToText(const std::filesystem::path&, std::stop_token) override {
        // Recorded before the gate: once "transcribe" is the last entry, a test knows the
        // dictation has reached the transcriber and can be held there.
        m_journal.add("transcribe");
        transcribeGate.pass();
        return "dictated words";
    }
    void prewarm(std::stop_token) override { m_journal.add("prewarm"); }
    void release() override {
        // Here the gate comes before the record, the reverse of transcribeToText(), so a "release"
        // entry means the release got past its gate rather than merely started.
        releaseGate.pass();
        m_journal.add("release");
    }
    Gate transcribeGate;
    Gate releaseGate;

private:
    ServicesJournal& m_journal;
};

class ServicesFakeRecorder : public DictationRecording {
public:
    explicit ServicesFakeRecorder(ServicesJournal& journal) : m_journal(journal) {}
    void start() override { m_journal.add("record"); }
    std::optional<std::filesystem::path> stop() override {
        m_journal.add("stop");
        // The file need not exist, because the fake transcriber ignores the path and answers with
        // fixed text.
        return std::filesystem::path("/nonexistent/take.wav");
    }

private:
    ServicesJournal& m_journal;
};

class ServicesFakeInserter : public TextInserting {
public:
    explicit ServicesFakeInserter(ServicesJournal& journal) : m_journal(journal) {}
    InsertionPlan plan() override {
        // Reports an editable target, so a finished dictation goes on to insert() and leaves a
        // "paste" entry.
        return InsertionPlan::paste(InsertionPlan::PasteFocus::editable);
    }
    bool insert(const QString& text, const InsertionPlan&) override {
        // Includes the text, so that tests can check what was inserted and when: "dictated words"
        // is recorded as "paste dictated words".
        m_journal.add("paste " + text.toStdString());
        return true;
    }
    void scheduleClipboardRestore() override {}

private:
    ServicesJournal& m_journal;
};

class ServicesFakeIndicator : public DictationIndicatorPresenting {
public:
    void showListening() override {}
    void hide() override {}
    void showNotice(const QString& text) override { notices.push_back(text); }
    // In order of arrival. Tests read back() for the latest notice, or clear the list first when
    // they expect exactly one.
    std::vector<QString> notices;
};

// Builds DictationServices over fakes that share one journal. A test sets fields, calls make() or
// makePrepared(), and may go on changing the fields, because the callbacks read them when called.
class DictationServicesTest : public ::testing::Test {
protected:
    DictationServicesTest() {
        // These go into the store before any services exist, so nothing reacts to them until a
        // test applies the settings or asks for a preparation.
        settings->setDictationEnabled(true);
        settings->setKeepDictationModelWarm(true);
        settings->setDictationTriggerMode(Mode::keyboardShortcut);
        settings->setDictationWhisperModel(WhisperModel::tiny);
    }

    void TearDown() override {
        // All gates open first. A failed assertion may leave one closed, and the waits below would
        // then hang on a worker that can't go on.
        transcriber->transcribeGate.open();
        transcriber->releaseGate.open();
        loadGate.open();
        if (services) {
            // Waits for work still under way while the fakes and the journal it uses are alive;
            // the fixture's members are destroyed after this.
            test::awaitTask(services->controller().waitForInFlightFinish());
            test::awaitTask(services->controller().waitForInFlightCancel());
            test::awaitTask(services->residency().waitForInFlight());
            test::waitFor([&] { return !services->hasPreparationTask(); });
        }
    }

    DictationServices& make() {
        // Each callback captures the fixture and reads its field when asked. Setting
        // recordingState after the services are built therefore changes the next decision without
        // rebuilding.
        DictationServices::Surroundings surroundings{
            .recordingState = [this] { return recordingState; },
            .isStartingRecording = [this] { return starting; },
            .isWatchProcessing = [this] { return watchProcessing; },
            .isRecoveringSessions = [this] { return recovering; },
            .notesBlocked = [this] { return notesBlocked; },
            .modelCenterIsPreparing = [this] { return centerPreparing; },
            .modelCenterStatusText = [this] { return centerStatus; },
        };
        // The settings and the registry are the fixture's own, so a test can change a stored
        // setting or inspect the enabled shortcut from outside the services.
        services = std::make_unique<DictationServices>(DictationServices::Dependencies{
            .settings = settings,
            .shortcuts = &registry,
            .surroundings = std::move(surroundings),
            .log = [](const std::string&) {},
            .transcriber = transcriber,
            .prewarmReporting =
                [this](const ModelStateCallback& onState, std::stop_token) {
                    // The order lets tests hold a load halfway: it is recorded, reports preparing,
                    // then waits at the gate. The error is looked at after the gate, so a failing
                    // load also leaves a "load" entry.
                    journal.add("load");
                    onState(ModelPreparationState::preparing());
                    loadGate.pass();
                    if (loadError)
                        std::rethrow_exception(loadError);
                },
            .isModelResident = [] { return true; },
            .recorder = std::make_shared<ServicesFakeRecorder>(journal),
            .inserter = std::make_shared<ServicesFakeInserter>(journal),
            .indicator = indicator,
            .accessibilityCheck = [] { return true; },
            .inputMonitoringCheck = [this] { return inputMonitoringGranted; },
            .inputFolder = QString::fromStdString((folder.path() / "input").string()),
            .historyDirectory = folder.path() / "history",
            .failedAudioDirectory = folder.path() / "failed",
            .postDictationFailure = [this]() -> QCoro::Task<bool> {
                // Recorded even when failureDelivered is false, since the entry marks the attempt
                // and the returned value tells whether it was delivered.
                journal.add("failure notification");
                co_return failureDelivered;
            },
            .postDictationBlocked = [this]() -> QCoro::Task<bool> {
                journal.add("blocked notification");
                co_return true;
            },
            .requestAttention = [this] { journal.add("attention"); },
        });
        return *services;
    }

    // Built, started and prepared: the model is loaded and a press may dictate.
    DictationServices& makePrepared() {
        // applySettings() is what starts the preparation. startUp() alone leaves the model
        // unprepared, which the preparation gate test relies on.
        DictationServices& built = make();
        built.startUp();
        built.applySettings();
        // Waits for both conditions, because the model can be ready while the task that prepared
        // it has not been cleared yet, and a test that follows expects no work in progress.
        EXPECT_TRUE(test::waitFor(
            [&] { return built.modelPreparation().isReady() && !built.hasPreparationTask(); }));
        return built;
    }

    test::TemporaryDirectory folder;
    std::shared_ptr<AppSettingsStore> settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    // Uses the store inside settings, so it must be declared after settings. Both then see the
    // same values.
    GlobalShortcutRegistry registry{settings->defaults(), [](const std::string&) {}};
    // Declared before the transcriber, which keeps a reference to it.
    ServicesJournal journal;
    std::shared_ptr<ServicesFakeTranscriber> transcriber =
        std::make_shared<ServicesFakeTranscriber>(journal);
    std::shared_ptr<ServicesFakeIndicator> indicator = std::make_shared<ServicesFakeIndicator>();
    Gate loadGate;
    // Null lets the load succeed; otherwise the load rethrows this on its own thread.
    std::exception_ptr loadError;
    bool failureDelivered = true;
    // Matters to the Fn key mode; the keyboard shortcut is armed without it.
    bool inputMonitoringGranted = false;
    Case recordingState = Case::idle;
    bool starting = false;
    bool watchProcessing = false;
    bool recovering = false;
    bool notesBlocked = false;
    bool centerPreparing = false;
    std::optional<QString> centerStatus;
    // Declared last and so destroyed first, while the registry, journal and gates that its
    // callbacks use still exist.
    std::unique_ptr<DictationServices> services;
};

TEST(DictationServicesPredicates, TheTables) {
    // The fields follow the predicate's argument order, with the expected answer last.
    struct JobsCase {
        bool starting;
        Case state;
        bool watch;
        bool recovering;
        bool coexist;
        bool blocked;
    };
    // Most rows change one input from the idle one. The last two cover coexistence: it lifts the
    // block for a starting or running recording and for watch processing together, but not for
    // session recovery.
    const std::vector<JobsCase> jobs = {
        {false, Case::idle, false, false, false, false},
        {true, Case::idle, false, false, false, true},
        {false, Case::recording, false, false, false, true},
        {false, Case::transcribing, false, false, false, true},
        {false, Case::summarizing, false, false, false, true},
        {false, Case::done, false, false, false, false},
        {false, Case::error, false, false, false, false},
        {false, Case::idle, true, false, false, true},
        {false, Case::idle, false, true, false, true},
        {true, Case::recording, true, false, true, false},
        {false, Case::idle, false, true, true, true},
    };
    // The index goes into the message because the rows have no names.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const JobsCase& c = jobs[i];
        EXPECT_EQ(DictationServices::shouldBlockDictationForJobs(c.starting, c.state, c.watch,
                                                                 c.recovering, c.coexist),
                  c.blocked)
            << "case " << i;
    }
    EXPECT_TRUE(DictationServices::shouldBlockDictationDuringMeeting(Case::summarizing, false));
    EXPECT_FALSE(DictationServices::shouldBlockDictationDuringMeeting(Case::summarizing, true));
    // A queued meeting doesn't block dictation even without coexistence; it has no claim on the
    // model yet.
    EXPECT_FALSE(DictationServices::shouldBlockDictationDuringMeeting(Case::queued, false));
    // The model stays warm only if both arguments are true.
    EXPECT_TRUE(DictationServices::shouldKeepDictationModelWarm(true, true));
    EXPECT_FALSE(DictationServices::shouldKeepDictationModelWarm(true, false));
    EXPECT_FALSE(DictationServices::shouldKeepDictationModelWarm(false, true));
    // Disabled dictation resolves to no mode, whatever the rest says. The third argument counts
    // for the Fn key alone: false still gives the keyboard shortcut but takes the Fn mode away.
    EXPECT_EQ(DictationServices::resolvedDictationTriggerMode(false, Mode::keyboardShortcut, true),
              std::nullopt);
    EXPECT_EQ(DictationServices::resolvedDictationTriggerMode(true, Mode::keyboardShortcut, false),
              Mode::keyboardShortcut);
    EXPECT_EQ(DictationServices::resolvedDictationTriggerMode(true, Mode::fnKey, true),
              Mode::fnKey);
    EXPECT_EQ(DictationServices::resolvedDictationTriggerMode(true, Mode::fnKey, false),
              std::nullopt);
}

TEST_F(DictationServicesTest, APressWhileTheMeetingIsBusyIsRefusedWithTheMeetingTexts) {
    DictationServices& built = makePrepared();
    // The three states share one set of services, so a refusal must leave the controller idle and
    // able to judge the next press afresh.
    for (const Case state : {Case::recording, Case::transcribing, Case::summarizing}) {
        recordingState = state;
        // Cleared so that the comparison below also proves that one press shows exactly one
        // notice.
        indicator->notices.clear();
        built.handleTriggerDown(Mode::keyboardShortcut);
        EXPECT_EQ(built.controller().state(), DictationState::idle);
        EXPECT_EQ(indicator->notices,
                  std::vector<QString>{"Dictation is paused while this meeting finishes."});
        // The stored error is longer than the notice: it says which setting would allow both at
        // once.
        EXPECT_EQ(built.failurePresenter().lastErrorText(),
                  QString::fromUtf8("Dictation is turned off while you're recording a meeting. "
                                    "Turn it on in Settings \u203a Dictation if you want both at "
                                    "once."));
    }
    const auto entries = journal.snapshot();
    // Three states with one press each give three notifications.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "blocked notification"), 3);
}

TEST_F(DictationServicesTest, OtherJobsRefuseWithTheOtherJobText) {
    DictationServices& built = makePrepared();
    const QString text = "Dictation is paused while another recording or processing job finishes.";
    // Raises one flag at a time through its address and lowers it at the end of the round, so each
    // job is shown to refuse by itself.
    for (bool* flag : {&starting, &watchProcessing, &recovering}) {
        *flag = true;
        indicator->notices.clear();
        built.handleTriggerDown(Mode::keyboardShortcut);
        EXPECT_EQ(built.controller().state(), DictationState::idle);
        EXPECT_EQ(indicator->notices, std::vector<QString>{text});
        // Unlike the meeting case, notice and stored error are the same text here.
        EXPECT_EQ(built.failurePresenter().lastErrorText(), text);
        *flag = false;
    }
    const auto entries = journal.snapshot();
    // The system notification belongs to the meeting case; other jobs stay with the notice.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "blocked notification"), 0);
}

TEST_F(DictationServicesTest, ThePreparationGateTellsWhyAPressCannotDictateYet) {
    DictationServices& built = make();
    built.startUp();
    // Enabled by the fixture before the services existed and never applied since: not prepared
    // and nothing running.
    built.handleTriggerDown(Mode::keyboardShortcut);
    // Notices pile up over this test, so the latest one is compared.
    EXPECT_EQ(indicator->notices.back(),
              "Prepare the dictation model in Settings \u203a Dictation before recording.");

    // The model center prepares another model.
    centerPreparing = true;
    built.handleTriggerDown(Mode::keyboardShortcut);
    EXPECT_EQ(indicator->notices.back(), "Preparing dictation model\u2026");
    EXPECT_EQ(built.failurePresenter().lastErrorText(),
              "Preparing dictation model\u2026 Try the shortcut again when preparation finishes. "
              "Progress is in Home and Settings \u203a Dictation.");
    // A status from the model center takes the place of the general text, so the user sees which
    // download is being waited for.
    centerStatus = "Downloading Small\u2026 12%";
    built.handleTriggerDown(Mode::keyboardShortcut);
    EXPECT_EQ(indicator->notices.back(), "Downloading Small\u2026 12%");
    EXPECT_EQ(built.controller().state(), DictationState::idle);
}

TEST_F(DictationServicesTest, AHeldShortcutDictatesOnceAllowed) {
    DictationServices& built = makePrepared();
    // Prepared, idle and without a collision: the press passes all the gates and starts listening.
    built.handleTriggerDown(Mode::keyboardShortcut);
    EXPECT_EQ(built.controller().state(), DictationState::listening);
    built.handleTriggerDown(Mode::fnKey); // not the selected mode
    EXPECT_EQ(built.controller().state(), DictationState::listening);
    // Ends the recording as letting go of the keys would. Stop, transcription and paste then run
    // on, and the wait lasts until the paste is recorded.
    built.controller().beginFinishing();
    test::awaitTask(built.controller().waitForInFlightFinish());
    const auto entries = journal.snapshot();
    EXPECT_EQ(entries.back(), "paste dictated words");
}

TEST_F(DictationServicesTest, AShortcutEqualToTheMeetingShortcutDoesNothing) {
    // Written straight into the registry, which doesn't check for clashes, and before the services
    // exist, so it looks like a stored collision.
    registry.setShortcut(GlobalShortcutName::dictate(),
                         registry.shortcut(GlobalShortcutName::toggleRecording()));
    DictationServices& built = make();
    built.applySettings(); // no start-up: the stored collision stays
    // Without a ready model the preparation gate would refuse the press with a notice, and the
    // silence checked below would say nothing about the collision.
    ASSERT_TRUE(test::waitFor([&] { return built.modelPreparation().isReady(); }));
    ASSERT_TRUE(built.hotkey()->collidesWithMeetingHotkey());
    built.handleTriggerDown(Mode::keyboardShortcut);
    EXPECT_EQ(built.controller().state(), DictationState::idle);
    EXPECT_TRUE(indicator->notices.empty());
}

// The dictation in progress may finish its paste, then the model is released, and only then may
// meeting work load its own. The journal shows that order across the fakes.
TEST_F(DictationServicesTest, ProcessingStartsOnlyAfterCancelWaitsResidencyAndRelease) {
    DictationServices& built = makePrepared();
    // A dictation that is transcribing when the meeting's processing is prepared.
    transcriber->transcribeGate.close();
    built.handleTriggerDown(Mode::keyboardShortcut);
    built.controller().beginFinishing();
    // "transcribe" is recorded just before the closed gate, so from here on the dictation is known
    // to be in the middle of its transcription.
    ASSERT_TRUE(test::waitFor([&] {
        const auto entries = journal.snapshot();
        return !entries.empty() && entries.back() == "transcribe";
    }));
    recordingState = Case::transcribing;
    bool ready = false;
    // A named lambda, because a coroutine lambda reads its captures through the lambda object,
    // which must outlive the suspended coroutine. A temporary would be gone by the time it
    // resumes.
    auto preparing = [&]() -> QCoro::Task<> {
        QCoro::Task<> exclusive = built.prepareExclusiveProcessing();
        co_await std::move(exclusive);
        journal.add("meeting model work");
        ready = true;
    };
    // The task runs at once up to its first wait, so the warm state is already blocked when the
    // next line checks it, with the transcription still held.
    QCoro::Task<> running = preparing();
    EXPECT_TRUE(built.warmState().isBlocked());
    transcriber->transcribeGate.open();
    ASSERT_TRUE(test::waitFor([&] { return ready; }));
    const auto entries = journal.snapshot();
    // Gives the distance from the end to the last matching entry, so a larger number means
    // earlier. For paste, release, meeting model work the results are 2, 1 and 0. Searching
    // backwards also skips any earlier release.
    const auto at = [&](const std::string& entry) {
        return std::find(entries.rbegin(), entries.rend(), entry) - entries.rbegin();
    };
    // Counted from the end: the paste, then the release, then the model work.
    EXPECT_EQ(entries.back(), "meeting model work");
    EXPECT_GT(at("paste dictated words"), at("release"));
    EXPECT_GT(at("release"), at("meeting model work"));
}

TEST_F(DictationServicesTest, WithCoexistenceProcessingCancelsNothingButRecoveryStillReleases) {
    settings->setAllowDictationDuringMeeting(true);
    DictationServices& built = makePrepared();
    built.handleTriggerDown(Mode::keyboardShortcut);
    recordingState = Case::transcribing;
    // Coexistence lets the dictation go on listening, and the model stays available to it.
    test::awaitTask(built.prepareExclusiveProcessing());
    EXPECT_EQ(built.controller().state(), DictationState::listening);
    EXPECT_FALSE(built.warmState().isBlocked());

    // Recovery overrides coexistence, as in the last row of the jobs table, so the same call now
    // discards the dictation and releases the model.
    recovering = true;
    test::awaitTask(built.prepareExclusiveProcessing());
    EXPECT_EQ(built.controller().state(), DictationState::idle); // discarded
    EXPECT_EQ(journal.snapshot().back(), "release");
}

TEST_F(DictationServicesTest, MeetingCaptureDiscardsAListeningDictation) {
    DictationServices& built = makePrepared();
    built.handleTriggerDown(Mode::keyboardShortcut);
    starting = true;
    // A dictation still listening is dropped rather than finished: its audio is not sent to the
    // transcriber, which the zero count confirms.
    test::awaitTask(built.prepareForMeetingCapture());
    EXPECT_EQ(built.controller().state(), DictationState::idle);
    const auto entries = journal.snapshot();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "transcribe"), 0);
}

TEST_F(DictationServicesTest, MeetingCaptureLetsATranscribingDictationPasteFirst) {
    DictationServices& built = makePrepared();
    transcriber->transcribeGate.close();
    built.handleTriggerDown(Mode::keyboardShortcut);
    built.controller().beginFinishing();
    // Makes sure the recording is already over. Starting the meeting any earlier would test the
    // discard path of the test above instead.
    ASSERT_TRUE(test::waitFor([&] {
        const auto entries = journal.snapshot();
        return !entries.empty() && entries.back() == "transcribe";
    }));
    starting = true;
    bool captureMayStart = false;
    auto meetingStart = [&]() -> QCoro::Task<> {
        // Stands for the caller that starts a meeting: it awaits the settling before it touches
        // the capture engine.
        QCoro::Task<> settling = built.prepareForMeetingCapture();
        co_await std::move(settling);
        journal.add("capture engine starts");
        captureMayStart = true;
    };
    QCoro::Task<> running = meetingStart();
    // The gate is still closed, so the meeting start has to be suspended at this point.
    EXPECT_FALSE(captureMayStart);
    transcriber->transcribeGate.open();
    ASSERT_TRUE(test::waitFor([&] { return captureMayStart; }));
    // The model release that the blocked dictation queued runs on its own and may land before
    // or after the capture starts; only the paste must come first.
    const auto entries = journal.snapshot();
    const auto paste = std::find(entries.begin(), entries.end(), "paste dictated words");
    const auto capture = std::find(entries.begin(), entries.end(), "capture engine starts");
    // Both entries must exist before their positions are compared: a missing capture would be the
    // end iterator, and any paste would then count as earlier.
    ASSERT_NE(paste, entries.end());
    ASSERT_NE(capture, entries.end());
    EXPECT_LT(paste, capture);
}

TEST_F(DictationServicesTest, TwoRequestsJoinOnePreparation) {
    // Closed before the first request, so that the load is still running when the second one comes
    // in.
    loadGate.close();
    DictationServices& built = make();
    settings->setKeepDictationModelWarm(true);
    // The two requests pass different arguments and still share one run, because a preparation
    // under way is joined rather than started over.
    const auto first = built.prepareDictationModelIfNeeded(true);
    const auto second = built.prepareDictationModelIfNeeded(false);
    ASSERT_TRUE(first && second);
    // A running preparation blocks model changes by itself, without any recording or dictation.
    EXPECT_TRUE(built.modelChangesAreBlocked());
    EXPECT_FALSE(built.canActivateModel());
    loadGate.open();
    // Waiting on the second handle finishes the first as well, and the single "load" entry
    // confirms that they stand for the same work.
    test::awaitTask(second->wait());
    EXPECT_TRUE(first->isFinished());
    const auto entries = journal.snapshot();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "load"), 1);
    EXPECT_EQ(built.dictationModelPrepared(), WhisperModel::tiny);
    EXPECT_EQ(built.modelPreparation().statusText(), "Dictation model prepared");
    // Prepared and resident: nothing more to do.
    EXPECT_FALSE(built.prepareDictationModelIfNeeded(true));
}

TEST_F(DictationServicesTest, AModelChangedDuringTheLoadIsAnErrorAndReleases) {
    loadGate.close();
    DictationServices& built = make();
    const auto running = built.prepareDictationModelIfNeeded(true);
    ASSERT_TRUE(running);
    // The load began for the tiny model and is held at the gate. Changing the choice now means the
    // finished load no longer matches the setting.
    settings->setDictationWhisperModel(WhisperModel::base);
    loadGate.open();
    test::awaitTask(running->wait());
    EXPECT_EQ(built.modelPreparation().errorMessage(),
              "The selected dictation model changed. Prepare it again.");
    // The loaded model is of no use for the new choice, so it is released, and no model is
    // recorded as prepared.
    EXPECT_EQ(journal.snapshot().back(), "release");
    EXPECT_FALSE(built.dictationModelPrepared());
    // A stored error starts nothing new until a retry.
    EXPECT_FALSE(built.prepareDictationModelIfNeeded(true));
}

TEST_F(DictationServicesTest, AnUnavailableModelGivesItsTextAndARetryStartsOver) {
    // Must be set before the load reaches its check. The load rethrows it, and the message follows
    // the fixed opening "Could not prepare dictation."
    loadError = std::make_exception_ptr(
        SorvelError::modelUnavailable("The dictation model could not be downloaded."));
    DictationServices& built = make();
    const auto running = built.prepareDictationModelIfNeeded(true);
    ASSERT_TRUE(running);
    test::awaitTask(running->wait());
    EXPECT_EQ(built.modelPreparation().errorMessage(),
              "Could not prepare dictation. The dictation model could not be downloaded.");
    built.handleTriggerDown(Mode::keyboardShortcut);
    // The stored error joins the cause and the way out, so it can be understood without the
    // notice.
    EXPECT_EQ(built.failurePresenter().lastErrorText(),
              "Could not prepare dictation. The dictation model could not be downloaded. "
              "Dictation setup needs attention. Open Settings \u203a Dictation and choose Retry.");

    // The first run has ended, so the load isn't reading this while it is changed.
    loadError = nullptr;
    // Holds the second load, so that the preparing state can be checked before it turns into
    // ready.
    loadGate.close();
    built.retryDictationPreparation();
    EXPECT_TRUE(built.modelPreparation().isPreparing());
    loadGate.open();
    ASSERT_TRUE(test::waitFor([&] { return built.modelPreparation().isReady(); }));
}

TEST_F(DictationServicesTest, ARetryWhileBlockedOnlyShowsItsNotice) {
    loadError = std::make_exception_ptr(SorvelError::modelUnavailable("gone"));
    DictationServices& built = make();
    test::awaitTask(built.prepareDictationModelIfNeeded(true)->wait());
    // Set after the failed preparation, so that the retry is what gets refused, not the first
    // attempt.
    recordingState = Case::recording;
    built.retryDictationPreparation();
    EXPECT_EQ(indicator->notices.back(),
              "Finish the current recording or processing job before retrying setup.");
    // The old failure is kept, so the user can still see the cause and retry once the recording is
    // over.
    EXPECT_EQ(built.modelPreparation().errorMessage(), "Could not prepare dictation. gone");
}

TEST_F(DictationServicesTest, ModelChangesAreBlockedWhileDictationOrMeetingWorkRuns) {
    DictationServices& built = makePrepared();
    EXPECT_TRUE(built.canActivateModel());
    // Each reason is raised and lowered by itself, so the refusal can be traced to it alone.
    starting = true;
    EXPECT_FALSE(built.canActivateModel());
    starting = false;
    notesBlocked = true;
    EXPECT_FALSE(built.canActivateModel());
    notesBlocked = false;
    built.handleTriggerDown(Mode::keyboardShortcut);
    EXPECT_FALSE(built.canActivateModel()); // listening
    // The discard has to be over before the next part, or the cancellation could be what blocks
    // the change.
    built.controller().cancelAndDiscard();
    test::awaitTask(built.controller().waitForInFlightCancel());
    // Turns the next residency step into a release, which the closed gate can hold. With the model
    // kept warm the step would be a load and would not stop there.
    settings->setKeepDictationModelWarm(false);
    transcriber->releaseGate.close();
    built.residency().apply();
    EXPECT_FALSE(built.canActivateModel()); // a residency step is queued
    transcriber->releaseGate.open();
    test::awaitTask(built.residency().waitForInFlight());
    EXPECT_TRUE(built.canActivateModel());
}

TEST_F(DictationServicesTest, ActivatingADictationModelStartsItsPreparationOver) {
    DictationServices& built = makePrepared();
    // Closed after the first preparation, so that just the load for the new model is held.
    loadGate.close();
    built.activateDictationModel(WhisperModel::base);
    EXPECT_EQ(settings->dictationWhisperModel(), WhisperModel::base);
    // The old model stops counting as prepared at once, not when the new load ends, so dictation
    // can't run on the wrong model in between.
    EXPECT_FALSE(built.dictationModelPrepared());
    EXPECT_TRUE(built.modelPreparation().isPreparing());
    // The shortcut stays armed during the new preparation, so a press can still be answered with
    // the progress notice.
    EXPECT_EQ(built.activeDictationTriggerMode(), Mode::keyboardShortcut);
    loadGate.open();
    ASSERT_TRUE(
        test::waitFor([&] { return built.dictationModelPrepared() == WhisperModel::base; }));
}

TEST_F(DictationServicesTest, TheFnModeWithoutInputMonitoringArmsNothing) {
    settings->setDictationTriggerMode(Mode::fnKey);
    DictationServices& built = make();
    built.startUp();
    built.applySettings();
    EXPECT_EQ(built.activeDictationTriggerMode(), std::nullopt);
    EXPECT_FALSE(registry.isEnabled(GlobalShortcutName::dictate()));
    // Granted, but no input device reports an Fn key: still nothing armed.
    inputMonitoringGranted = true;
    // The changed permission has no effect until the trigger settings are applied again.
    built.applyDictationTriggerSettings();
    EXPECT_EQ(built.activeDictationTriggerMode(), std::nullopt);

    settings->setDictationTriggerMode(Mode::keyboardShortcut);
    // Going back to the keyboard mode arms the shortcut although the Fn mode had armed nothing
    // before.
    built.applySettings();
    EXPECT_EQ(built.activeDictationTriggerMode(), Mode::keyboardShortcut);
    EXPECT_TRUE(registry.isEnabled(GlobalShortcutName::dictate()));
}

TEST_F(DictationServicesTest, AFailedDictationAsksForAttentionWhenNoNotificationWasDelivered) {
    // Makes the notification report that it was not delivered, which is what leads on to the
    // request for attention.
    failureDelivered = false;
    DictationServices& built = makePrepared();
    // What the controller calls when a start or a transcription failed.
    built.controller().onError("The microphone is busy.");
    // The request follows an awaited notification, so the test waits for it to become the last
    // entry instead of checking at once.
    ASSERT_TRUE(test::waitFor([&] { return journal.snapshot().back() == "attention"; }));
    EXPECT_EQ(built.failurePresenter().lastErrorText(), "The microphone is busy.");
}

} // namespace
} // namespace sorvel
