// The recording coordinator's state machine over a fake engine and fake functions: starts,
// refusals, stops, held-back sessions, external stops, the elapsed timer and the level.
#include "SorvelApp/Shell/RecordingCoordinatorTestSupport.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "SorvelCore/CaptureEngine/CaptureEngine.hpp"
#include "SorvelCore/CaptureEngine/CaptureStartFailure.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace sorvel {
namespace {

using test::awaitTask;
using test::CoordinatorHarness;
using test::fixedStartSeconds;
using test::waitFor;
using Case = RecordingState::Case;

// The whole text expected for a start refused with Kind::accessRefused. The capture's own message
// is not part of it, unlike the "Recording didn't start: ..." texts, which quote the cause.
const std::string grantAccessMessage =
    "Could not start recording. Sorvel needs microphone and system-audio access.";
// Expected when a stop reports unusable audio. The state is built without a second argument, so
// these comparisons also fail if the coordinator attaches an action to the error.
const std::string interruptedMessage =
    "Recording was interrupted before it could finish -- the audio captured so far is kept safe.";

// Sets the zone for the whole process and does not restore it, so a test that checks a default
// title has to choose its own zone first. tzset makes the C library take up the changed TZ for the
// local-time calls that follow.
void useTimeZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

// Runs the queued calls an engine callback has already posted to the GUI thread.
void deliverQueuedCalls() {
    // Delivers what is already in this thread's queue and returns without waiting, so the engine's
    // report must come before this call. Timers do not fire here, which keeps the checks after it
    // independent of the elapsed-seconds timer.
    QCoreApplication::sendPostedEvents();
}

// Brings the harness from rest into a running recording. The start finishes asynchronously, hence
// the wait. A failed ASSERT leaves this helper only, not the calling test, and it needs the void
// return type.
void coordinatorStartRecording(CoordinatorHarness& harness) {
    harness.coordinator->toggle();
    ASSERT_TRUE(
        waitFor([&] { return harness.coordinator->state() == RecordingState::recording(); }));
}

// Works for a start as well as for a stop: it waits for whichever task the last toggle (or a
// release of held notes) set going, then reads the state that task left behind. After a start that
// is recording or an error; after a stop, the outcome of processing or of the stop itself.
RecordingState waitForEnd(CoordinatorHarness& harness) {
    awaitTask(harness.coordinator->waitForInFlightToggle());
    return harness.coordinator->state();
}

// Holding the engine's start open gives the test a window in which the coordinator is starting but
// not yet recording. The second toggle falls into that window and must neither build another
// engine nor cancel the first start.
TEST(RecordingCoordinator, TwoTogglesBeforeTheStartEndsGiveOneStart) {
    CoordinatorHarness harness;
    // The hook has to be set before toggle, because the engine it prepares is created by the start
    // itself.
    harness.prepareEngine = [](test::FakeCaptureEngine& engine) { engine.holdStart(); };
    auto& coordinator = *harness.coordinator;

    coordinator.toggle();
    EXPECT_TRUE(coordinator.isStartingRecording());
    EXPECT_EQ(harness.startStates, std::vector<bool>{true}) << "told before toggle returns";
    // The engine is built and started after toggle returns, so the test waits for both. The
    // emptiness check comes first because engine() has nothing to return until one exists.
    ASSERT_TRUE(
        waitFor([&] { return !harness.engines.empty() && harness.engine().startCalls() == 1; }));
    // The state is still idle here although a start is under way: recording is announced once the
    // engine has really started. The starting flag, not the state, is what makes this toggle do
    // nothing.
    coordinator.toggle();
    EXPECT_EQ(coordinator.state(), RecordingState::idle());
    EXPECT_EQ(harness.engines.size(), 1u);

    harness.engine().releaseStart();
    // Waits for the flag rather than for the state, because the flag is cleared last. Waiting for
    // recording alone could let the event list below be read before "starting false" is in it.
    ASSERT_TRUE(waitFor([&] { return !coordinator.isStartingRecording(); }));
    EXPECT_EQ(coordinator.state(), RecordingState::recording());
    EXPECT_EQ(harness.engines.size(), 1u);
    EXPECT_EQ(harness.engine().startCalls(), 1);
    EXPECT_NE(harness.engine().startThread(), std::this_thread::get_id())
        << "the blocking start runs off the GUI thread";
    EXPECT_EQ(harness.engine().lastMicrophone(), std::optional<std::string>("virtmic"));
    EXPECT_EQ(harness.startStates, (std::vector<bool>{true, false}));
    const auto folder = harness.sessionDir().filename().string();
    // The order is part of the contract with listeners: the state is already recording when
    // sessionStarted names the folder, and the starting flag drops only after recordingStarted. A
    // listener to either event can therefore rely on the recording state.
    EXPECT_EQ(harness.events, (std::vector<std::string>{"starting true", "state recording",
                                                        "sessionStarted " + folder,
                                                        "recordingStarted", "starting false"}));
    EXPECT_EQ(coordinator.activeSessionDir(), harness.sessionDir());
    EXPECT_EQ(coordinator.summaryFormatDraft(), SummaryFormat::standUp);
}

// The refusal is decided inside toggle itself: the error is read straight after the call, with no
// waiting. It comes before the starting flag is raised and before an engine is made, so the start
// hooks stay silent.
TEST(RecordingCoordinator, UnsavedEarlierNotesRefuseTheStart) {
    CoordinatorHarness harness({.withNotes = true, .withCanStart = true, .canStart = false});
    auto& coordinator = *harness.coordinator;
    coordinator.toggle();
    EXPECT_EQ(coordinator.state(),
              RecordingState::error("Your meeting notes from the last recording haven't been "
                                    "saved yet. Open the Notes tab to retry saving, copy them, "
                                    "or continue without them.",
                                    RecordingErrorAction::openNotes));
    EXPECT_FALSE(coordinator.isStartingRecording());
    EXPECT_TRUE(harness.startStates.empty());
    awaitTask(coordinator.waitForInFlightToggle(), std::chrono::milliseconds(0));
    EXPECT_TRUE(harness.engines.empty());
}

// Follows the default title through a start that fails and then through a retry. The zone is fixed
// to UTC so that the harness clock's start reads as 14:07.
TEST(RecordingCoordinator, BlankTitleTakesTheStartMinuteAndAFailedStartShowsTheFailure) {
    useTimeZone("UTC");
    CoordinatorHarness harness;
    auto& coordinator = *harness.coordinator;
    // Both settings are needed: the hold lets the test look at the title while the start is
    // pending, and the stored exception makes that same start fail once it is released.
    harness.prepareEngine = [](test::FakeCaptureEngine& engine) {
        engine.holdStart();
        engine.startError = std::make_exception_ptr(
            SorvelError::captureFailed("Could not initialize microphone capture: refused"));
    };
    // A title of blanks counts as no title, so the start fills in the default just as it would for
    // an empty string.
    coordinator.setTitle("   ");
    coordinator.toggle();
    ASSERT_TRUE(
        waitFor([&] { return !harness.engines.empty() && harness.engine().startCalls() == 1; }));
    EXPECT_EQ(coordinator.title(), "Meeting 2026-03-05 14:07") << "set before the engine starts";
    harness.engine().releaseStart();
    // The shown text is the cause wrapped in a fixed opening and closed with a full stop: "...:
    // refused" becomes "Recording didn't start: ...: refused."
    EXPECT_EQ(waitForEnd(harness),
              RecordingState::error(
                  "Recording didn't start: Could not initialize microphone capture: refused.",
                  RecordingErrorAction::tryAgain));
    // Had the generated title stayed, the next attempt would take it for a title the user typed
    // and keep the old minute.
    EXPECT_EQ(coordinator.title(), "") << "the start's default ends with its recording";
    EXPECT_FALSE(coordinator.isStartingRecording());
    EXPECT_FALSE(coordinator.activeSessionDir());
    EXPECT_TRUE(harness.titles->writes.empty()) << "nothing is written while starting";

    // The next start keeps showing the failure until the engine runs.
    harness.prepareEngine = [](test::FakeCaptureEngine& engine) { engine.holdStart(); };
    // This replaces the hook without setting startError, so the second engine starts normally. It
    // is still held, to show what the state is between the toggle and the engine's answer.
    coordinator.toggle();
    ASSERT_TRUE(
        waitFor([&] { return harness.engines.size() == 2 && harness.engine().startCalls() == 1; }));
    EXPECT_EQ(coordinator.state().stateCase(), Case::error);
    harness.engine().releaseStart();
    EXPECT_EQ(waitForEnd(harness), RecordingState::recording());
    // Exactly two changes across both attempts: the error goes straight to recording. Passing
    // through idle in between would add a third entry and make the message flicker.
    ASSERT_EQ(harness.states.size(), 2u);
    EXPECT_EQ(harness.states[0].stateCase(), Case::error);
    EXPECT_EQ(harness.states[1], RecordingState::recording());
}

// A failed start is told by its cause: only a sound server that refuses us is a matter of
// access; one that does not answer, or is not there, is named so and the start can simply be
// tried again; a chosen microphone that is not connected is said so, with the choice of
// another; any other cause is told in its own words.
TEST(RecordingCoordinator, AFailedStartIsToldByItsCause) {
    using Kind = CaptureStartFailure::Kind;
    // Shared by the two timeout rows, so a connection that times out and a stream that times out
    // must read the same to the user.
    const std::string notAnswering =
        "Sorvel couldn't reach the sound server: it isn't answering, so recording didn't start.";
    const std::string unreachable =
        "Sorvel couldn't reach the sound server, so recording didn't start.";
    // Names neither the device nor the capture's message: the row's error mentions "usb-headset",
    // but the expected text leaves that out and points to the choice of another microphone.
    const std::string notConnected =
        "Recording didn't start: the chosen microphone isn't connected. Choose another "
        "microphone, or System Default.";
    // One kind of failure: the exception the fake engine's start ends with, and the full state,
    // text and action together, that the coordinator must make of it.
    struct Row {
        const char* name;
        std::exception_ptr error;
        RecordingState expected;
    };
    // Builds a failure that carries its kind beside its words. Two rows below both say "Cannot
    // reach the sound server" yet expect different texts, because the kind decides and not the
    // wording.
    const auto failure = [](const char* message, Kind kind) {
        return std::make_exception_ptr(CaptureStartFailure(message, kind));
    };
    // The last two rows quote the cause. "No such entity" gains a full stop, while "... are
    // currently open." already has one and must not end up with two.
    const Row rows[] = {
        {"connection timeout",
         failure("Could not initialize microphone capture: Cannot reach the sound server: Timeout",
                 Kind::connectionTimedOut),
         RecordingState::error(notAnswering, RecordingErrorAction::tryAgain)},
        {"stream timeout", failure("AVAudioEngine failed to start: Timeout", Kind::streamTimedOut),
         RecordingState::error(notAnswering, RecordingErrorAction::tryAgain)},
        {"nothing listens",
         failure("Cannot reach the sound server: Connection refused", Kind::connectionFailed),
         RecordingState::error(unreachable, RecordingErrorAction::tryAgain)},
        {"device not found",
         failure("Could not initialize microphone capture: Requested input microphone "
                 "\"usb-headset\" was not found among the available input devices.",
                 Kind::deviceNotFound),
         RecordingState::error(notConnected, RecordingErrorAction::chooseMicrophone)},
        {"access refused",
         failure("Could not initialize microphone capture: Cannot reach the sound server: Access "
                 "denied",
                 Kind::accessRefused),
         RecordingState::error(grantAccessMessage, RecordingErrorAction::grantAccess)},
        {"other refusal of the server",
         failure("Failed to start sound-server audio capture: No such entity", Kind::other),
         RecordingState::error("Recording didn't start: Failed to start sound-server audio "
                               "capture: No such entity.",
                               RecordingErrorAction::tryAgain)},
        {"other cause in the capture's words",
         std::make_exception_ptr(SorvelError::captureFailed(
             "None of the selected apps for the capture-scope filter (Zoom) are currently open.")),
         RecordingState::error("Recording didn't start: None of the selected apps for the "
                               "capture-scope filter (Zoom) are currently open.",
                               RecordingErrorAction::tryAgain)},
    };
    // A new harness for each row keeps an error or an engine from one case out of the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CoordinatorHarness harness;
        // Still missing: the device-not-found error stays while it is.
        harness.microphoneConnected->store(false);
        // Capturing the row by reference is enough, since the start that runs this hook is awaited
        // before the loop moves on.
        harness.prepareEngine = [&](test::FakeCaptureEngine& engine) {
            engine.startError = row.error;
        };
        harness.coordinator->toggle();
        EXPECT_EQ(waitForEnd(harness), row.expected);
        EXPECT_FALSE(harness.coordinator->isStartingRecording());
    }
    EXPECT_EQ(recordingErrorActionTitle(RecordingErrorAction::tryAgain), "Try again");
    EXPECT_EQ(recordingErrorActionTitle(RecordingErrorAction::chooseMicrophone),
              "Choose microphone\u2026");
}

// The text of a start that found the chosen microphone missing lasts while that is true: it
// goes once the microphone is back, or once another one (or System Default) is chosen, and
// after the next start that succeeds.
TEST(RecordingCoordinator, AMissingMicrophonesFailureEndsWhenItIsBackOrAnotherIsChosen) {
    // A start that finds the chosen microphone unplugged.
    const auto failWithoutMicrophone = [](CoordinatorHarness& harness) {
        // The flag and the engine's error are separate parts of the fake. The error makes the
        // start fail; the flag is what the coordinator finds when it later asks whether the
        // microphone is back.
        harness.microphoneConnected->store(false);
        harness.prepareEngine = [](test::FakeCaptureEngine& engine) {
            engine.startError = std::make_exception_ptr(CaptureStartFailure(
                "Requested input microphone \"virtmic\" was not found among the available "
                "input devices.",
                CaptureStartFailure::Kind::deviceNotFound));
        };
        harness.coordinator->toggle();
        // Checks the action as well as the failure: the cases below are about the
        // choose-microphone error, and another error would make them test something else.
        EXPECT_EQ(waitForEnd(harness).errorAction(), RecordingErrorAction::chooseMicrophone);
    };
    const auto isIdle = [](CoordinatorHarness& harness) {
        return harness.coordinator->state() == RecordingState::idle();
    };
    {
        SCOPED_TRACE("the microphone comes back");
        CoordinatorHarness harness;
        failWithoutMicrophone(harness);
        // Asked again and again meanwhile, the error stays.
        QCoreApplication::processEvents();
        EXPECT_EQ(harness.coordinator->state().stateCase(), Case::error);
        // Nothing is toggled here. The coordinator notices the return by its own repeated
        // question, so the change to idle needs a wait in which events are processed.
        harness.microphoneConnected->store(true);
        EXPECT_TRUE(waitFor([&] { return isIdle(harness); }));
    }
    {
        SCOPED_TRACE("System Default is chosen");
        CoordinatorHarness harness;
        failWithoutMicrophone(harness);
        // The coordinator asks for the settings anew, so emptying the harness's microphone choice
        // is enough for it to see System Default. The microphone itself stays missing in this
        // case.
        harness.settings.micDeviceUID.reset();
        EXPECT_TRUE(waitFor([&] { return isIdle(harness); }));
    }
    {
        SCOPED_TRACE("the next start succeeds");
        CoordinatorHarness harness;
        failWithoutMicrophone(harness);
        // Removes the failing hook, so the next engine has no startError. The microphone is still
        // marked missing, which shows that this mark alone does not refuse a start.
        harness.prepareEngine = {};
        harness.coordinator->toggle();
        EXPECT_EQ(waitForEnd(harness), RecordingState::recording());
        // The microphone's return later changes nothing of the running recording.
        harness.microphoneConnected->store(true);
        QCoreApplication::processEvents();
        EXPECT_EQ(harness.coordinator->state(), RecordingState::recording());
    }
}

// Checks rounding and zone together. 59.9 seconds past 14:07 is still titled 14:07, because the
// minute is cut and not rounded. UTC 14:07 plus 5:30 gives 19:37 in Kolkata, and New York, on
// winter time on 5 March, is five hours behind at 09:07.
TEST(RecordingCoordinator, DefaultTitleIsTheLocalMinute) {
    const struct {
        const char* zone;
        const char* expected;
    } cases[] = {
        {"UTC", "Meeting 2026-03-05 14:07"},
        {"Asia/Kolkata", "Meeting 2026-03-05 19:37"},
        {"America/New_York", "Meeting 2026-03-05 09:07"},
    };
    for (const auto& c : cases) {
        useTimeZone(c.zone);
        EXPECT_EQ(RecordingCoordinator::defaultTitle(fixedStartSeconds + 59.9).toStdString(),
                  c.expected)
            << c.zone;
    }
}

// No vault chosen: the meeting is processed all the same, with no folder to write to, so its
// note waits in the queue for a vault.
TEST(RecordingCoordinator, StopWithoutAVaultProcessesTheMeetingForTheQueue) {
    CoordinatorHarness harness;
    // An empty folder setting is what "no vault" looks like to the coordinator. It must not keep
    // the meeting from processing.
    harness.settings.vaultFolder.reset();
    harness.processing->result.noteURL = "2026-03-05-1407-a1b2-sync.md";
    // The filled queue name is what makes the outcome queued rather than done. The state carries
    // this name.
    harness.processing->result.queuedNoteFilename = "2026-03-05-1407-a1b2-sync.md";
    coordinatorStartRecording(harness);
    harness.coordinator->toggle();
    // The state changes inside toggle, before the engine's stop has finished, so the user sees the
    // press take effect immediately.
    EXPECT_EQ(harness.coordinator->state(), RecordingState::transcribing()) << "at once";
    EXPECT_EQ(waitForEnd(harness), RecordingState::queued("2026-03-05-1407-a1b2-sync.md"));
    EXPECT_EQ(harness.notes->finalized, std::vector{harness.sessionDir()});
    ASSERT_EQ(harness.processing->requests.size(), 1u);
    EXPECT_EQ(harness.processing->requests.front().sessionDir, harness.sessionDir());
    // The missing setting reaches the processor as an empty path, not as a refusal or an error,
    // and processing has to treat it as "write to the queue".
    EXPECT_TRUE(harness.processing->requests.front().vaultFolder.empty());
}

// The stop's error is recognised by the engine's unusable-audio prefix. Such a meeting has its
// notes finalized but makes no processing request, whether or not the notes could be saved.
TEST(RecordingCoordinator, UnusableAudioIsNeverProcessed) {
    const auto unusable = [](test::FakeCaptureEngine& engine) {
        // Built from the engine's own constant, so the test keeps matching if that wording
        // changes. The detail after the prefix does not appear in the message expected below.
        engine.stopError = std::make_exception_ptr(SorvelError::captureFailed(
            std::string(CaptureEngine::unusableAudioFailurePrefix) + ": mic.caf is empty"));
    };
    {
        SCOPED_TRACE("notes saved");
        CoordinatorHarness harness;
        harness.prepareEngine = unusable;
        coordinatorStartRecording(harness);
        harness.coordinator->toggle();
        EXPECT_EQ(waitForEnd(harness), RecordingState::error(interruptedMessage));
        EXPECT_EQ(harness.notes->finalized, std::vector{harness.sessionDir()});
        EXPECT_TRUE(harness.processing->requests.empty());
    }
    {
        SCOPED_TRACE("notes failing");
        CoordinatorHarness harness;
        harness.prepareEngine = unusable;
        // Makes finalizing the notes report that they were not saved, which puts the notes error
        // in front of the stop's own outcome.
        harness.notes->saved = false;
        coordinatorStartRecording(harness);
        harness.coordinator->toggle();
        // Two things went wrong, and the unsaved notes are shown first because the user can still
        // act on them. The interruption is kept aside and appears once the notes are resolved.
        EXPECT_EQ(waitForEnd(harness),
                  RecordingState::error(RecordingCoordinator::unsavedNotesMessage,
                                        RecordingErrorAction::openNotes));
        harness.coordinator->resumeAfterNotesResolved();
        EXPECT_EQ(harness.coordinator->state(), RecordingState::error(interruptedMessage));
        // After the first release nothing is held any more. Dismissing and resuming again must
        // leave the state idle instead of bringing the same error back.
        harness.coordinator->dismissError();
        harness.coordinator->resumeAfterNotesResolved();
        EXPECT_EQ(harness.coordinator->state(), RecordingState::idle()) << "released once";
        awaitTask(harness.coordinator->waitForInFlightToggle());
        EXPECT_TRUE(harness.processing->requests.empty());
    }
}

// The audio is good, but processing waits for the notes. The session is held with its folder lock,
// and resolving the notes sends it on exactly once.
TEST(RecordingCoordinator, AGoodStopWithUnsavedNotesWaitsUntilTheNotesAreResolved) {
    CoordinatorHarness harness;
    // Makes the fake engine pass its folder lock on at the stop, so that the test can follow the
    // lock from the held session into the processing request.
    harness.prepareEngine = [](test::FakeCaptureEngine& engine) { engine.handsOnLock = true; };
    harness.notes->saved = false;
    coordinatorStartRecording(harness);
    harness.coordinator->toggle();
    EXPECT_EQ(waitForEnd(harness), RecordingState::error(RecordingCoordinator::unsavedNotesMessage,
                                                         RecordingErrorAction::openNotes));
    EXPECT_TRUE(harness.processing->requests.empty());
    // An attempt to take the lock from outside must fail while the session waits. If it succeeded,
    // other code could take the folder for an abandoned recording.
    EXPECT_FALSE(FolderLock::tryLock(harness.sessionDir()).has_value())
        << "a session waiting for its notes stays locked";

    harness.coordinator->dismissError(); // the held session survives a dismissal
    // The closed gate keeps processing from finishing, so transcribing can be observed before done
    // replaces it.
    harness.processing->gate = std::make_shared<test::TaskGate>();
    harness.coordinator->resumeAfterNotesResolved();
    EXPECT_EQ(harness.coordinator->state(), RecordingState::transcribing());
    harness.processing->gate->open();
    EXPECT_EQ(waitForEnd(harness), RecordingState::done(harness.processing->result.noteURL));
    ASSERT_EQ(harness.processing->requests.size(), 1u);
    EXPECT_EQ(harness.processing->requests[0].sessionDir, harness.sessionDir());
    const auto& handedOn = harness.processing->requests[0].heldLock;
    // The request must carry the lock still held. Releasing it and locking again would leave a
    // moment in which the folder is free.
    EXPECT_TRUE(handedOn && handedOn->held()) << "the lock went on to processing";

    // A second release finds nothing held. Waiting for any task before counting gives a wrongly
    // started run the time to show up as a second request.
    harness.coordinator->resumeAfterNotesResolved();
    awaitTask(harness.coordinator->waitForInFlightToggle());
    EXPECT_EQ(harness.processing->requests.size(), 1u);
}

// Two meetings overlap here: the first waits for its notes while the second is recorded. Releasing
// the first during the second would change the state of a live recording, so that call does
// nothing and keeps the first meeting held.
TEST(RecordingCoordinator, AHeldSessionIsNotReleasedOverALiveRecording) {
    CoordinatorHarness harness;
    harness.notes->saved = false;
    coordinatorStartRecording(harness);
    harness.coordinator->toggle();
    waitForEnd(harness);
    // From here on notes are saved, so the second meeting goes straight to processing and the
    // first is the only one held.
    harness.notes->saved = true;
    coordinatorStartRecording(harness);
    harness.coordinator->resumeAfterNotesResolved();
    EXPECT_EQ(harness.coordinator->state(), RecordingState::recording());
    harness.coordinator->toggle();
    EXPECT_EQ(waitForEnd(harness).stateCase(), Case::done);
    ASSERT_EQ(harness.processing->requests.size(), 1u);
    // The first request belongs to the second engine: the ignored resume neither started the held
    // meeting nor put it in line behind the recording.
    EXPECT_EQ(harness.processing->requests[0].sessionDir, harness.engines[1]->dir());
    // Set only now, because a closed gate would also have blocked the second meeting's own
    // processing above.
    harness.processing->gate = std::make_shared<test::TaskGate>();
    harness.coordinator->resumeAfterNotesResolved();
    EXPECT_EQ(harness.coordinator->state(), RecordingState::transcribing())
        << "released once the recording ended";
    harness.processing->gate->open();
    waitForEnd(harness);
    ASSERT_EQ(harness.processing->requests.size(), 2u);
    EXPECT_EQ(harness.processing->requests[1].sessionDir, harness.engines[0]->dir());
}

// An unexpected error from the engine's stop must not skip the notes: they are finalized for the
// session either way. Without a usable stop there is nothing to process, so no request is made.
TEST(RecordingCoordinator, AStopFailureStillFinalizesTheNotes) {
    for (const bool notesSaved : {true, false}) {
        SCOPED_TRACE(notesSaved ? "notes saved" : "notes unsaved");
        CoordinatorHarness harness;
        harness.notes->saved = notesSaved;
        harness.prepareEngine = [](test::FakeCaptureEngine& engine) {
            engine.stopError = std::make_exception_ptr(std::runtime_error("writer vanished"));
        };
        coordinatorStartRecording(harness);
        harness.coordinator->toggle();
        const auto ended = waitForEnd(harness);
        EXPECT_EQ(harness.notes->finalized, std::vector{harness.sessionDir()});
        const auto stopFailure = RecordingState::error("Something went wrong: writer vanished",
                                                       RecordingErrorAction::openSorvel);
        if (notesSaved) {
            EXPECT_EQ(ended, stopFailure);
        } else {
            // With unsaved notes the stop's failure is held back, not lost. Resolving the notes
            // shows the same state that the other case shows at once.
            EXPECT_EQ(ended, RecordingState::error(RecordingCoordinator::unsavedNotesMessage,
                                                   RecordingErrorAction::openNotes));
            harness.coordinator->resumeAfterNotesResolved();
            EXPECT_EQ(harness.coordinator->state(), stopFailure);
        }
        EXPECT_TRUE(harness.processing->requests.empty());
    }
}

// Settings are read when processing begins, not when recording starts. The values are changed
// during the recording, and the request must carry the new ones.
TEST(RecordingCoordinator, ProcessingHandsOverTheSettingsOfItsOwnMoment) {
    useTimeZone("UTC");
    // Leaves out the optional notes and may-start functions, so this also runs the whole way from
    // start to done without them.
    CoordinatorHarness harness({.withNotes = false, .withCanStart = false, .canStart = true});
    coordinatorStartRecording(harness);
    harness.settings.languageHint = "de";
    harness.settings.model = WhisperModel::tiny;
    harness.settings.noteTemplate = NoteTemplate::varnistel;
    harness.settings.labels = {"Ich", "Andere"};
    harness.coordinator->toggle();
    EXPECT_EQ(waitForEnd(harness).stateCase(), Case::done);
    ASSERT_EQ(harness.processing->requests.size(), 1u);
    const auto& request = harness.processing->requests[0];
    EXPECT_EQ(request.sessionDir, harness.sessionDir());
    EXPECT_EQ(request.sessionStore.baseDirectory(), harness.store.baseDirectory());
    EXPECT_EQ(request.vaultFolder, *harness.settings.vaultFolder);
    // No title was set, so the request carries the default made at the start. That is why the test
    // fixes the zone to UTC.
    EXPECT_EQ(request.title, std::optional<std::string>("Meeting 2026-03-05 14:07"));
    EXPECT_EQ(request.labels, (SpeakerLabels{"Ich", "Andere"}));
    EXPECT_EQ(request.noteTemplate, NoteTemplate::varnistel);
    EXPECT_EQ(request.whisperModel, "tiny");
    EXPECT_EQ(request.languageHint, std::optional<std::string>("de"));
}

// Ties each way processing can fail to two results: what the user is told and what status is left
// on the session's manifest. The two differ in purpose, since the status decides what can still be
// done with the recording later.
TEST(RecordingCoordinator, ProcessingOutcomes) {
    struct Outcome {
        const char* name;
        std::exception_ptr error;
        RecordingState expected;
        SessionStatus manifest;
    };
    // The two preservation rows differ in the error number: with ENOSPC the text asks the user to
    // free space, without it that advice is left out. In both, the internal wording of the
    // exception stays hidden, while "other" quotes the cause.
    const Outcome outcomes[] = {
        {"cleanup", std::make_exception_ptr(SorvelError::cleanupCheckpointFailed("x")),
         RecordingState::error(
             "Your note was saved, but Sorvel couldn't finish tidying up afterward: x",
             RecordingErrorAction::openSorvel),
         SessionStatus::cleanupPending},
        {"no transcript", std::make_exception_ptr(SorvelError::noTranscript()),
         RecordingState::error("No speech was detected -- your audio is kept safe."),
         SessionStatus::failed},
        {"model", std::make_exception_ptr(SorvelError::modelUnavailable("not downloaded")),
         RecordingState::error("The transcription model isn't ready yet.",
                               RecordingErrorAction::openSorvel),
         SessionStatus::interrupted},
        // Told in plain words: no internal error text, no command to run.
        {"preservation",
         std::make_exception_ptr(SorvelError::audioPreservationFailed(
             "Transcription produced no transcript, but the audio could NOT be fully preserved "
             "under failed/: captureFailed(\"Could not write the error sidecar\") The session "
             "stays retryable; fix the cause and run `sorvel recover` again.")),
         RecordingState::error("No speech was detected, and Sorvel couldn't set the audio aside. "
                               "It stays where it was recorded, and Sorvel offers it again at its "
                               "next start."),
         SessionStatus::interrupted},
        {"preservation on a full recordings disk",
         std::make_exception_ptr(SorvelError(SorvelError::Case::audioPreservationFailed,
                                             "captureFailed(\"No space left on device\")", ENOSPC)),
         RecordingState::error(
             "No speech was detected, and the disk holding your recordings is "
             "full, so Sorvel couldn't set the audio aside. It stays where it was "
             "recorded; free some space and Sorvel offers it again at its next "
             "start."),
         SessionStatus::interrupted},
        {"note exists", std::make_exception_ptr(SorvelError::noteAlreadyExists("A.md")),
         RecordingState::error("Something went wrong: noteAlreadyExists(\"A.md\")",
                               RecordingErrorAction::openSorvel),
         SessionStatus::interrupted},
        {"vault", std::make_exception_ptr(SorvelError::vaultUnwritable("read-only")),
         RecordingState::error("Your Obsidian vault folder isn't reachable right now.",
                               RecordingErrorAction::chooseVault),
         SessionStatus::interrupted},
        {"other", std::make_exception_ptr(std::runtime_error("disk on fire")),
         RecordingState::error("Something went wrong: disk on fire",
                               RecordingErrorAction::openSorvel),
         SessionStatus::interrupted},
    };
    for (const auto& outcome : outcomes) {
        SCOPED_TRACE(outcome.name);
        CoordinatorHarness harness;
        harness.processing->error = outcome.error;
        // As a run that got as far as writing the note: a re-mark shows as a changed status.
        harness.processing->beforeAnswer = [&](const RecordedSessionProcessor::Request& request) {
            // Starts every row from cleanupPending, so "interrupted" and "failed" can only come
            // from a re-mark after the failure. For the cleanup row the status must be left alone:
            // its note was already saved.
            harness.store.updateStatus(request.sessionDir, SessionStatus::cleanupPending);
        };
        harness.coordinator->setTitle("Weekly sync");
        coordinatorStartRecording(harness);
        harness.coordinator->toggle();
        EXPECT_EQ(waitForEnd(harness), outcome.expected);
        EXPECT_EQ(harness.store.loadManifest(harness.sessionDir()).status, outcome.manifest);
        EXPECT_EQ(harness.coordinator->title(), "Weekly sync") << "kept after a failure";
        // A failed run leaves no summary result, so the outcome reads as skipped for want of a
        // summarizer.
        EXPECT_EQ(harness.coordinator->lastSummaryOutcome(), SummaryOutcome::skippedNoSummarizer);
    }
}

// The title being edited and the title being displayed part ways on success: the first is emptied
// for the next meeting, the second still names the one just finished. After a failure, by
// contrast, the title stays.
TEST(RecordingCoordinator, SuccessfulProcessingEndsDoneOrQueuedAndEmptiesTheTitle) {
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "done");
        CoordinatorHarness harness;
        harness.processing->result.summaryOutcome = SummaryOutcome::summarized;
        if (queued)
            harness.processing->result.queuedNoteFilename = "Weekly sync.md";
        harness.coordinator->setTitle("Weekly sync");
        coordinatorStartRecording(harness);
        harness.coordinator->toggle();
        const auto ended = waitForEnd(harness);
        // The same run ends in one of two states. A queue name gives queued with that name;
        // without one the state is done with the note's location.
        EXPECT_EQ(ended, queued ? RecordingState::queued("Weekly sync.md")
                                : RecordingState::done(harness.processing->result.noteURL));
        EXPECT_EQ(harness.coordinator->title(), "");
        EXPECT_EQ(harness.coordinator->displayedMeetingTitle(), "Weekly sync");
        EXPECT_EQ(harness.coordinator->lastSummaryOutcome(), SummaryOutcome::summarized);
    }
}

// Calls that do not fit the current state must change nothing and notify no one. The list of
// states at the end shows this: four entries, although many more calls were made.
TEST(RecordingCoordinator, StateHooksRunOncePerRealChange) {
    CoordinatorHarness harness;
    harness.processing->gate = std::make_shared<test::TaskGate>();
    auto& coordinator = *harness.coordinator;
    // With nothing recorded there is no error to dismiss and no processing to mark, so both calls
    // leave idle untouched.
    coordinator.dismissError();
    coordinator.markSummarizing();
    EXPECT_TRUE(harness.states.empty());
    coordinatorStartRecording(harness);
    coordinator.toggle();
    // Once the request has arrived, the gate holds the meeting in transcribing, and the calls
    // below all meet the same steady state.
    ASSERT_TRUE(waitFor([&] { return harness.processing->requests.size() == 1; }));
    coordinator.toggle(); // ignored while processing
    // A stream stop reported after the recording has ended is of no interest: without this rule a
    // late report would begin a second stop.
    coordinator.handleExternalSystemStreamStop();
    EXPECT_EQ(coordinator.state(), RecordingState::transcribing());
    // The second call finds the state already summarizing and adds no entry. Dismissing then has
    // no effect either, because it acts on errors only.
    coordinator.markSummarizing();
    coordinator.markSummarizing();
    coordinator.dismissError();
    EXPECT_EQ(coordinator.state(), RecordingState::summarizing());
    harness.processing->gate->open();
    waitForEnd(harness);
    EXPECT_EQ(harness.engines.size(), 1u);
    EXPECT_EQ(harness.processing->requests.size(), 1u);
    std::vector<Case> seen;
    for (const auto& state : harness.states)
        seen.push_back(state.stateCase());
    EXPECT_EQ(seen, (std::vector<Case>{Case::recording, Case::transcribing, Case::summarizing,
                                       Case::done}));
}

// A start pressed while the last meeting is transcribed or summarized starts nothing, changes
// no state, and is told at once with why, and logged.
TEST(RecordingCoordinator, AStartWhileTheLastMeetingIsProcessedIsRefusedAloud) {
    // Declared first, so it is destroyed last, after the coordinator and the store that use
    // folders inside it.
    test::TemporaryDirectory folder("refused");
    const SessionStore store(folder / "recordings");
    auto processing = std::make_shared<test::FakeProcessing>();
    processing->gate = std::make_shared<test::TaskGate>();
    std::vector<QString> told;
    std::vector<std::string> log;
    int engines = 0;
    // The provider below captures a copy of these settings, so the vault folder has to be set
    // before the coordinator is built.
    RecordingSettings settings;
    settings.vaultFolder = folder / "vault";
    // Built by hand, without the harness, so that the refusal callback and the log can be
    // recorded. The lambdas hold references to the vectors and the counter above, which must
    // therefore outlive the coordinator.
    RecordingCoordinator coordinator(RecordingCoordinator::Collaborators{
        .makeCaptureEngine =
            [&] {
                ++engines;
                return std::make_shared<test::FakeCaptureEngine>(store, fixedStartSeconds);
            },
        .process =
            [processing](RecordedSessionProcessor::Request request) {
                return processing->run(std::move(request));
            },
        .makeTranscriber = [] { return std::shared_ptr<Transcribing>(); },
        .settingsProvider = [settings] { return settings; },
        .sessionStore = store,
        .onStartRefused = [&](const QString& message) { told.push_back(message); },
        .log = [&](const std::string& line) { log.push_back(line); },
    });
    std::vector<QString> signalled;
    QObject::connect(&coordinator, &RecordingCoordinator::startRefused,
                     [&](const QString& message) { signalled.push_back(message); });
    // Tells whether a toggle now would be turned away. It is false when idle, where a toggle
    // starts, and also while recording, where a toggle stops.
    EXPECT_FALSE(coordinator.startIsRefused());
    coordinator.toggle();
    ASSERT_TRUE(waitFor([&] { return coordinator.state() == RecordingState::recording(); }));
    EXPECT_FALSE(coordinator.startIsRefused());
    coordinator.toggle();
    ASSERT_TRUE(waitFor([&] { return processing->requests.size() == 1; }));

    EXPECT_TRUE(coordinator.startIsRefused());
    // One refused press in each processing state, to show that the reason follows the current
    // state: first transcribing, then summarizing.
    coordinator.toggle();
    coordinator.markSummarizing();
    coordinator.toggle();
    const std::vector<QString> expected = {
        QString::fromUtf8(RecordingCoordinator::refusedWhileTranscribingMessage),
        QString::fromUtf8(RecordingCoordinator::refusedWhileSummarizingMessage)};
    // The callback and the signal each report the same two texts in the same order, once per
    // press. The log has its own wording.
    EXPECT_EQ(told, expected);
    EXPECT_EQ(signalled, expected);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "[RecordingCoordinator] Start refused: the last meeting is still being "
                       "transcribed",
                       "[RecordingCoordinator] Start refused: the last meeting is still being "
                       "summarized"}));
    EXPECT_EQ(coordinator.state(), RecordingState::summarizing());
    EXPECT_FALSE(coordinator.isStartingRecording());
    EXPECT_EQ(engines, 1);

    // Opening the gate lets the meeting finish. The counts afterwards show that refused presses
    // were not saved up and run later as a start.
    processing->gate->open();
    awaitTask(coordinator.waitForInFlightToggle());
    EXPECT_FALSE(coordinator.startIsRefused());
    EXPECT_EQ(told.size(), 2u);
    EXPECT_EQ(engines, 1);
}

// A stream stop that arrives before the recording exists cannot be applied yet. It is remembered
// and carried out as soon as the start succeeds, so the meeting ends in done without a second
// toggle.
TEST(RecordingCoordinator, SystemStreamStopDuringAStartIsAppliedAfterIt) {
    CoordinatorHarness harness;
    harness.prepareEngine = [](test::FakeCaptureEngine& engine) { engine.holdStart(); };
    harness.coordinator->toggle();
    ASSERT_TRUE(
        waitFor([&] { return !harness.engines.empty() && harness.engine().startCalls() == 1; }));
    harness.engine().reportStreamStopped();
    deliverQueuedCalls();
    // The report has been delivered by now, and the state is still idle: the stop is only noted
    // while the engine is starting.
    EXPECT_EQ(harness.coordinator->state(), RecordingState::idle());
    harness.engine().releaseStart();
    ASSERT_TRUE(waitFor([&] { return harness.coordinator->state().stateCase() == Case::done; }));
    const auto folder = harness.sessionDir().filename().string();
    // Compares the first six events and leaves out what processing adds later. The remembered stop
    // is applied before the starting flag drops, so "state transcribing" comes ahead of "starting
    // false".
    const std::vector<std::string> startOfEvents(harness.events.begin(),
                                                 harness.events.begin() + 6);
    EXPECT_EQ(startOfEvents, (std::vector<std::string>{
                                 "starting true", "state recording", "sessionStarted " + folder,
                                 "recordingStarted", "state transcribing", "starting false"}));
    EXPECT_EQ(harness.engine().stopCalls(), 1);
}

// A remembered stop belongs to the start it arrived in. If it outlived a failed start, the next
// recording would be stopped as soon as it began.
TEST(RecordingCoordinator, AFailedStartDropsTheRememberedStreamStop) {
    CoordinatorHarness harness;
    harness.prepareEngine = [](test::FakeCaptureEngine& engine) {
        engine.holdStart();
        engine.startError = std::make_exception_ptr(SorvelError::captureFailed("no server"));
    };
    harness.coordinator->toggle();
    ASSERT_TRUE(
        waitFor([&] { return !harness.engines.empty() && harness.engine().startCalls() == 1; }));
    harness.engine().reportStreamStopped();
    deliverQueuedCalls();
    harness.engine().releaseStart();
    EXPECT_EQ(waitForEnd(harness).stateCase(), Case::error);

    // Clears the hook, so the second engine neither holds its start nor fails.
    harness.prepareEngine = nullptr;
    coordinatorStartRecording(harness);
    deliverQueuedCalls();
    EXPECT_EQ(harness.coordinator->state(), RecordingState::recording());
    // The state alone could look right for a moment. A stop count of zero shows that no stop was
    // ever passed to the new engine.
    EXPECT_EQ(harness.engine().stopCalls(), 0);
    // The dropped engine can no longer stop the new recording.
    harness.engines[0]->reportStreamStopped();
    deliverQueuedCalls();
    EXPECT_EQ(harness.coordinator->state(), RecordingState::recording());
    // The counterpart of the check above: the same report from the engine now in use does end the
    // recording, so the old engine's was ignored for its origin.
    harness.engine().reportStreamStopped();
    deliverQueuedCalls();
    EXPECT_EQ(harness.coordinator->state(), RecordingState::transcribing());
    waitForEnd(harness);
}

// The value is worked out from the clock against the start time, not counted up tick by tick.
// Moving the fake clock either way is therefore followed at the next tick, which the test has to
// wait for.
TEST(RecordingCoordinator, ElapsedSecondsFollowTheClockAndNeverGoNegative) {
    CoordinatorHarness harness;
    auto& coordinator = *harness.coordinator;
    coordinatorStartRecording(harness);
    EXPECT_EQ(coordinator.elapsedSeconds(), 0);
    // 5.9 seconds after the start shows 5: only full seconds count.
    harness.clock->date = fixedStartSeconds + 5.9;
    ASSERT_TRUE(waitFor([&] { return coordinator.elapsedSeconds() == 5; }));
    // A clock set back 30 seconds would give -30, which is shown as 0. The next step returns to 7,
    // so the start time itself was not moved.
    harness.clock->date = fixedStartSeconds - 30;
    ASSERT_TRUE(waitFor([&] { return coordinator.elapsedSeconds() == 0; }));
    harness.clock->date = fixedStartSeconds + 7;
    ASSERT_TRUE(waitFor([&] { return coordinator.elapsedSeconds() == 7; }));
    coordinator.toggle();
    waitForEnd(harness);
    // The meeting is over, so this jump to 60 seconds must not be picked up.
    harness.clock->date = fixedStartSeconds + 60;
    EXPECT_EQ(coordinator.elapsedSeconds(), 7) << "kept after the meeting";
}

TEST(RecordingCoordinator, LevelArrivesFromTheAudioThreadUnchanged) {
    CoordinatorHarness harness;
    auto& coordinator = *harness.coordinator;
    // The level before the first report: a very low value stands for silence, so a meter has
    // something to show at once.
    EXPECT_EQ(coordinator.currentLevelDBFS(), -160.0f);
    int notifications = 0;
    QObject::connect(&coordinator, &RecordingCoordinator::currentLevelDBFSChanged,
                     [&] { ++notifications; });
    coordinatorStartRecording(harness);
    // Three reports are queued before any is delivered. The first changes the value, the second
    // repeats it, the third changes it again, which makes two notifications. Merging the queue
    // into its last value would give one.
    harness.engine().reportLevel(-20.5f);
    harness.engine().reportLevel(-20.5f);
    harness.engine().reportLevel(-400.0f);
    deliverQueuedCalls();
    EXPECT_EQ(coordinator.currentLevelDBFS(), -400.0f) << "not clamped";
    EXPECT_EQ(notifications, 2) << "an equal value notifies no one";
}

// The environment is passed in as a map, so the test needs no change to the process's own
// variables. The recordings variable wins when set, a relative path is taken from the current
// folder, and without the variable the store's default applies.
TEST(RecordingCoordinator, RecordingsFolderFromTheEnvironment) {
    EXPECT_EQ(RecordingCoordinator::resolveRecordingsBaseDirectory(
                  {{"SORVEL_RECORDINGS_DIR", "/srv/meetings"}, {"HOME", "/home/x"}}),
              std::filesystem::path("/srv/meetings"));
    EXPECT_EQ(RecordingCoordinator::resolveRecordingsBaseDirectory({{"HOME", "/home/x"}}),
              SessionStore::defaultBaseDirectory());
    EXPECT_EQ(RecordingCoordinator::resolveRecordingsBaseDirectory(
                  {{"SORVEL_RECORDINGS_DIR", "relative/rec"}}),
              std::filesystem::current_path() / "relative/rec");
}

} // namespace
} // namespace sorvel

namespace sorvel {
namespace {

// Destroys the coordinator while its start is still blocked in the engine. The start then ends on
// its own, and its result must reach neither the destroyed coordinator nor the harness's hooks.
TEST(RecordingCoordinator, AStartOutlivingItsCoordinatorEndsQuietly) {
    test::CoordinatorHarness harness;
    harness.prepareEngine = [](test::FakeCaptureEngine& engine) { engine.holdStart(); };
    harness.coordinator->toggle();
    ASSERT_TRUE(test::waitFor(
        [&] { return !harness.engines.empty() && harness.engine().startCalls() == 1; }));
    harness.coordinator.reset(); // quitting does not wait for the engine
    harness.engine().releaseStart();
    // The start lets go of the engine once it ended, touching nothing of the coordinator.
    ASSERT_TRUE(test::waitFor([&] { return harness.engines.back().use_count() == 1; }));
    // "starting false" is missing on purpose: after the coordinator is gone no hook may run, not
    // even the one that would close the start.
    EXPECT_EQ(harness.events, std::vector<std::string>{"starting true"});
}

} // namespace
} // namespace sorvel
