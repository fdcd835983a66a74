// The meeting title's write chain through the recording coordinator: ordered writes, the save
// state of the newest write, generations, flush and discard.
#include "SorvelApp/Shell/RecordingCoordinatorTestSupport.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "SorvelCore/CaptureEngine/CaptureEngine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace sorvel {
namespace {

using test::awaitTask;
using test::CoordinatorHarness;
using test::fixedStartSeconds;
using test::waitFor;

// The toggle only begins the start; the engine comes up later, so the helper waits for the
// recording state. The same toggle stops a running recording, so call this only when none is
// running. A failed ASSERT returns from this helper alone, and the calling test goes on.
void startRecording(CoordinatorHarness& harness) {
    harness.coordinator->toggle();
    ASSERT_TRUE(
        waitFor([&] { return harness.coordinator->state() == RecordingState::recording(); }));
}

// Lists titles in the order they reached the writer, including writes still held at their gate and
// writes that failed. Use `completed` to see which ones ended.
std::vector<std::string> writtenTitles(const CoordinatorHarness& harness) {
    std::vector<std::string> titles;
    for (const auto& write : harness.titles->writes)
        titles.push_back(write.title.value_or("<none>"));
    return titles;
}

// Opens the gate of write `index` and waits until that write has ended.
void finishWrite(CoordinatorHarness& harness, std::size_t index) {
    // A write reaches the writer only after the one before it has ended, so this entry may not
    // exist yet. Without the wait the indexing below could run past the end of the list.
    ASSERT_TRUE(waitFor([&] { return harness.titles->writes.size() > index; }))
        << "write " << index << " never reached the writer";
    harness.titles->writes[index].gate->open();
    ASSERT_TRUE(waitFor([&] { return harness.titles->writes[index].finished; }));
    // `finished` is set on the writer's side. Delivering the events already posted lets the
    // coordinator react to the end of the write before the caller checks its save state.
    QCoreApplication::sendPostedEvents();
}

// Without a finalizeNotes hook the stop goes straight to processing, as in a test of the chain
// alone; the notes side's flush is called by the tests themselves.
CoordinatorHarness::Options withoutNotes() {
    return {.withNotes = false, .withCanStart = false, .canStart = true};
}

// Four titles give four writes: the start writes "Planning" as write 0, and the three edits queue
// behind it as writes 1 to 3. The state may turn to saved only after write 3, because it follows
// the newest write and not the one that has just ended.
TEST(MeetingTitle, QuickEditsAreWrittenInOrderAndSavedAfterTheLast) {
    CoordinatorHarness harness(withoutNotes());
    // With `hold` set, each write stops at its own gate until finishWrite opens it, so the edits
    // pile up while write 0 is still unfinished.
    harness.titles->hold = true;
    auto& coordinator = *harness.coordinator;
    // Set while idle, this writes nothing by itself; the start picks it up as its opening write.
    coordinator.setTitle("Planning");
    startRecording(harness);
    coordinator.setTitle("Planning Q3");
    coordinator.setTitle("Planning Q3 budget");
    coordinator.setTitle("Planning Q3 budget "); // an equal trimmed value is still written
    EXPECT_EQ(coordinator.titleSaveState(), NotesSaveState::saving());

    // Writes 0 to 2 each end with a newer one still queued, so the state has to stay at saving
    // after each of them.
    for (std::size_t index = 0; index < 3; ++index) {
        finishWrite(harness, index);
        EXPECT_EQ(coordinator.titleSaveState(), NotesSaveState::saving())
            << "after write " << index;
    }
    finishWrite(harness, 3);
    EXPECT_EQ(coordinator.titleSaveState(), NotesSaveState::saved());
    EXPECT_EQ(writtenTitles(harness),
              (std::vector<std::string>{"Planning", "Planning Q3", "Planning Q3 budget",
                                        "Planning Q3 budget"}));
    EXPECT_EQ(harness.titles->completed, writtenTitles(harness)) << "one write at a time";
    // A queued write must keep the folder of the recording it was typed in.
    for (const auto& write : harness.titles->writes)
        EXPECT_EQ(write.dir, harness.sessionDir());
}

// A title of nothing but whitespace is trimmed to empty and replaced by the default, which is
// named after the minute the recording started and not the minute of the edit.
TEST(MeetingTitle, ABlankTitleWritesTheStartMinutesDefault) {
    // The default title shows local time, so the zone is fixed to make the expected text the same
    // on every machine. tzset makes the C library pick up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    CoordinatorHarness harness(withoutNotes());
    auto& coordinator = *harness.coordinator;
    coordinator.setTitle("Standup");
    startRecording(harness);
    // The start lies in minute 14:07. A default built from the clock at the time of the edit would
    // read 14:09 or later, so the expected 14:07 tells the two apart.
    harness.clock->date = fixedStartSeconds + 125; // two minutes later
    coordinator.setTitle(" \n\t ");
    // Without `hold` the writer has taken the title by the time setTitle returns, so the list can
    // be checked without waiting.
    EXPECT_EQ(writtenTitles(harness),
              (std::vector<std::string>{"Standup", "Meeting 2026-03-05 14:07"}));
    EXPECT_EQ(coordinator.displayedMeetingTitle(), "Meeting 2026-03-05 14:07");
}

// Walks through the states around a recording: idle, starting, processing and done. An edit in any
// of them changes the title but starts no write; the single write seen is the one the start itself
// makes once recording begins.
TEST(MeetingTitle, EditsOutsideARecordingWriteNothing) {
    CoordinatorHarness harness(withoutNotes());
    auto& coordinator = *harness.coordinator;
    coordinator.setTitle("While idle");
    EXPECT_EQ(coordinator.displayedMeetingTitle(), "While idle");

    // Holding the engine's start keeps the coordinator between the toggle and the recording state,
    // which would otherwise pass too quickly to place an edit in it.
    harness.prepareEngine = [](test::FakeCaptureEngine& engine) { engine.holdStart(); };
    coordinator.toggle();
    // The engine is created during the start, so the list is checked for being empty before
    // harness.engine() is used.
    ASSERT_TRUE(
        waitFor([&] { return !harness.engines.empty() && harness.engine().startCalls() == 1; }));
    coordinator.setTitle("While starting");
    EXPECT_TRUE(harness.titles->writes.empty());
    harness.engine().releaseStart();
    ASSERT_TRUE(waitFor([&] { return coordinator.state() == RecordingState::recording(); }));
    EXPECT_EQ(writtenTitles(harness), std::vector<std::string>{"While starting"})
        << "the opening write takes the title of that moment";

    // The gate keeps processing from finishing, so that the next edit falls before the meeting is
    // done.
    harness.processing->gate = std::make_shared<test::TaskGate>();
    coordinator.toggle();
    // Comes straight after the stop's toggle, with no waiting between: from that call on, edits no
    // longer belong to the recording.
    coordinator.setTitle("While processing");
    harness.processing->gate->open();
    awaitTask(coordinator.waitForInFlightToggle());
    coordinator.setTitle("After the meeting");
    EXPECT_EQ(writtenTitles(harness), std::vector<std::string>{"While starting"});
}

// Write 0 ("Draft") fails while write 1 ("Final") is queued behind it. The state goes from saving
// to saved and never shows the failure, because the newer title replaces the one that was lost.
TEST(MeetingTitle, AnOlderFailureIsHiddenByANewerSuccess) {
    CoordinatorHarness harness(withoutNotes());
    harness.titles->hold = true;
    // Writes of the titles listed here fail; other titles succeed.
    harness.titles->failing = {"Draft"};
    auto& coordinator = *harness.coordinator;
    coordinator.setTitle("Draft");
    startRecording(harness);
    coordinator.setTitle("Final");
    finishWrite(harness, 0);
    EXPECT_EQ(coordinator.titleSaveState(), NotesSaveState::saving());
    finishWrite(harness, 1);
    EXPECT_EQ(coordinator.titleSaveState(), NotesSaveState::saved());
    // The flush makes a write of its own, which would wait forever at a gate nobody opens.
    harness.titles->hold = false;
    // awaitTask rethrows what the task threw, so a failure remembered from "Draft" would fail the
    // test here.
    awaitTask(coordinator.flushTitle(harness.sessionDir())); // no failure was kept
}

// Counts the writes to tell an open chain from a closed one: 1 for the start, 2 for the flush that
// fails, 3 for the edit after it, 4 for the flush that succeeds. The last edit must leave the
// count at 4.
TEST(MeetingTitle, AFailedWriteIsShownAndTheFlushRetriesIt) {
    CoordinatorHarness harness(withoutNotes());
    harness.titles->failing = {"Budget"};
    auto& coordinator = *harness.coordinator;
    coordinator.setTitle("Budget");
    startRecording(harness);
    // The state shown to the user puts a sentence before the writer's message; the error thrown by
    // the flush below carries the writer's message alone.
    EXPECT_EQ(coordinator.titleSaveState(),
              NotesSaveState::failed("The meeting title couldn't be saved. manifest unwritable "
                                     "for Budget"));
    try {
        awaitTask(coordinator.flushTitle(harness.sessionDir()));
        // Reached only when the flush returns without throwing.
        ADD_FAILURE() << "the flush reported a failed write as saved";
    } catch (const SorvelError& failure) {
        EXPECT_EQ(failure.message(), "manifest unwritable for Budget");
    }
    // The same title as before is enough here, since an edit is written even when its text is
    // unchanged. A failed flush must not close the chain, or the user could no longer correct the
    // title.
    coordinator.setTitle("Budget");
    EXPECT_EQ(harness.titles->writes.size(), 3u) << "the chain stayed open";

    harness.titles->failing.clear();
    awaitTask(coordinator.flushTitle(harness.sessionDir()));
    EXPECT_EQ(coordinator.titleSaveState(), NotesSaveState::saved());
    coordinator.setTitle("Budget 2");
    EXPECT_EQ(harness.titles->writes.size(), 4u) << "closed after the successful flush";
}

// The chain outlives a recording: the first meeting's write is still held when the second meeting
// starts. When it ends, it must neither change the second meeting's save state nor count as its
// confirmed title.
TEST(MeetingTitle, AWriteEndingAfterTheNextStartChangesNothing) {
    CoordinatorHarness harness(withoutNotes());
    harness.titles->hold = true;
    auto& coordinator = *harness.coordinator;
    coordinator.setTitle("First");
    startRecording(harness);
    // Stops the first meeting with write 0 still at its gate. No flush runs in this setup, so the
    // meeting reaches done without waiting for it.
    coordinator.toggle();
    ASSERT_TRUE(
        waitFor([&] { return coordinator.state().stateCase() == RecordingState::Case::done; }));
    coordinator.setTitle("Second");
    startRecording(harness);
    ASSERT_EQ(harness.titles->writes.size(), 1u) << "the second meeting's write waits";

    finishWrite(harness, 0); // the first meeting's write ends in the second's generation
    EXPECT_EQ(coordinator.titleSaveState(), NotesSaveState::saving());
    coordinator.discardUnsavedTitle();
    // Had the old write been counted, the discard would have fallen back to "First" instead.
    EXPECT_EQ(coordinator.title(), "Recovered Meeting") << "the old write confirmed nothing";
    EXPECT_EQ(coordinator.titleSaveState(), NotesSaveState::idle());
    // The discard did not cancel the second meeting's write, which now reaches the writer and may
    // report again.
    finishWrite(harness, 1);
    EXPECT_EQ(writtenTitles(harness), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(coordinator.titleSaveState(), NotesSaveState::saved())
        << "a write of this recording still reports after a discard";
}

// The folder is checked before anything is written, so the count stays at the start's one write,
// and the next edit still makes a second.
TEST(MeetingTitle, FlushForAnotherFolderFailsAndLeavesTheChainOpen) {
    CoordinatorHarness harness(withoutNotes());
    auto& coordinator = *harness.coordinator;
    coordinator.setTitle("Retro");
    startRecording(harness);
    try {
        awaitTask(coordinator.flushTitle(harness.folder.path() / "elsewhere"));
        ADD_FAILURE() << "a flush for another folder succeeded";
    } catch (const SorvelError& failure) {
        EXPECT_EQ(failure.errorCase(), SorvelError::Case::captureFailed);
        EXPECT_EQ(failure.message(), "The meeting title belongs to a different recording. Keep "
                                     "your notes and retry.");
    }
    EXPECT_EQ(harness.titles->writes.size(), 1u) << "nothing written";
    coordinator.setTitle("Retro 2");
    EXPECT_EQ(harness.titles->writes.size(), 2u) << "still open";
}

// A flush writes the current title even when nothing changed since the start, so the trimmed title
// appears twice: once from the start and once from the flush.
TEST(MeetingTitle, FlushWithoutEditsWritesOnceAndRemembersTheTitle) {
    CoordinatorHarness harness(withoutNotes());
    harness.processing->gate = std::make_shared<test::TaskGate>();
    auto& coordinator = *harness.coordinator;
    coordinator.setTitle("  Design review  ");
    startRecording(harness);
    coordinator.toggle();
    awaitTask(coordinator.flushTitle(harness.sessionDir()));
    EXPECT_EQ(writtenTitles(harness), (std::vector<std::string>{"Design review", "Design review"}));
    harness.processing->gate->open();
    awaitTask(coordinator.waitForInFlightToggle());
    // Once the meeting is done, the editable title is empty for the next meeting, while the
    // finished one keeps its name on display.
    EXPECT_EQ(coordinator.title(), "");
    EXPECT_EQ(coordinator.displayedMeetingTitle(), "Design review");
}

TEST(MeetingTitle, DiscardFallsBackToTheLastConfirmedTitle) {
    {
        SCOPED_TRACE("nothing confirmed");
        CoordinatorHarness harness(withoutNotes());
        harness.titles->hold = true;
        harness.coordinator->setTitle("Unconfirmed");
        startRecording(harness);
        harness.coordinator->discardUnsavedTitle();
        EXPECT_EQ(harness.coordinator->title(), "Recovered Meeting");
        EXPECT_EQ(harness.coordinator->titleSaveState(), NotesSaveState::idle());
        EXPECT_EQ(harness.titles->writes.size(), 1u) << "the discard writes nothing";
        // Lets the held write end before the harness is destroyed.
        finishWrite(harness, 0);
    }
    {
        SCOPED_TRACE("confirmed");
        CoordinatorHarness harness(withoutNotes());
        harness.coordinator->setTitle("Kept");
        startRecording(harness);
        // Set only after the start, so that the opening write of "Kept" succeeds and becomes the
        // title to fall back to.
        harness.titles->failing = {"Lost"};
        harness.coordinator->setTitle("Lost");
        harness.coordinator->discardUnsavedTitle();
        EXPECT_EQ(harness.coordinator->title(), "Kept");
        // The discard also closes the chain: this edit is not written.
        harness.coordinator->setTitle("After discard");
        EXPECT_EQ(writtenTitles(harness), (std::vector<std::string>{"Kept", "Lost"}));
    }
}

// A recording that ends in a failure leaves the start's default title behind; the next meeting
// must be named after its own minute, while a title the user typed survives the failure.
TEST(MeetingTitle, AFailedRecordingsDefaultTitleDoesNotNameTheNextMeeting) {
    setenv("TZ", "UTC", 1);
    tzset();
    enum class Failure { start, interruptedCapture, noSpeech };
    struct Case {
        const char* name;
        Failure failure;
        const char* typedBefore; // typed before the failing start; "" for none
        const char* typedAfter;  // typed after the failure; "" for none
        const char* nextTitle;   // the next meeting's first written title
    };
    const Case cases[] = {
        {"failed start", Failure::start, "", "", "Meeting 2026-03-05 14:09"},
        {"interrupted capture", Failure::interruptedCapture, "", "", "Meeting 2026-03-05 14:09"},
        {"no speech", Failure::noSpeech, "", "", "Meeting 2026-03-05 14:09"},
        {"typed after a failure", Failure::noSpeech, "", "Retro", "Retro"},
        {"typed before a failure", Failure::interruptedCapture, "Budget", "", "Budget"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Uses the harness's default options, unlike the other tests here.
        CoordinatorHarness harness;
        auto& coordinator = *harness.coordinator;
        const Failure failure = test.failure;
        harness.prepareEngine = [failure](test::FakeCaptureEngine& engine) {
            if (failure == Failure::start)
                engine.startError = std::make_exception_ptr(
                    SorvelError::captureFailed("Could not initialize microphone capture"));
            // The error comes from the engine's stop, so this meeting records normally first and
            // fails only at the second toggle.
            if (failure == Failure::interruptedCapture)
                engine.stopError = std::make_exception_ptr(SorvelError::captureFailed(
                    std::string(CaptureEngine::unusableAudioFailurePrefix) + ": mic.caf is empty"));
        };
        if (failure == Failure::noSpeech)
            harness.processing->error = std::make_exception_ptr(SorvelError::noTranscript());
        coordinator.setTitle(QString::fromUtf8(test.typedBefore));
        coordinator.toggle();
        awaitTask(coordinator.waitForInFlightToggle());
        // A failed start is already in the error state after one toggle. The other two failures
        // need a recording that is then stopped.
        if (failure != Failure::start) {
            ASSERT_EQ(coordinator.state(), RecordingState::recording());
            coordinator.toggle();
            awaitTask(coordinator.waitForInFlightToggle());
        }
        ASSERT_EQ(coordinator.state().stateCase(), RecordingState::Case::error);
        // The failed meeting may have written titles of its own, so the next meeting's first write
        // is found by its position.
        const std::size_t writesBefore = harness.titles->writes.size();

        // Moves the clock from 14:07 to 14:09, so a default left over from the failed meeting
        // would show the wrong minute.
        harness.clock->date = fixedStartSeconds + 120;
        // The faults are removed before the next engine is made, so the second meeting can start.
        harness.prepareEngine = {};
        harness.processing->error = nullptr;
        if (*test.typedAfter != '\0')
            coordinator.setTitle(QString::fromUtf8(test.typedAfter));
        startRecording(harness);
        ASSERT_GT(harness.titles->writes.size(), writesBefore);
        EXPECT_EQ(harness.titles->writes[writesBefore].title,
                  std::optional<std::string>(test.nextTitle));
        EXPECT_EQ(coordinator.displayedMeetingTitle(), test.nextTitle);
    }
}

TEST(MeetingTitle, TheDefaultWriterUpdatesTheManifestInOrder) {
    CoordinatorHarness harness(withoutNotes());
    // The harness's own writer is replaced by the coordinator's default one.
    RecordingCoordinator coordinator({
        .makeCaptureEngine =
            [&] {
                auto engine =
                    std::make_shared<test::FakeCaptureEngine>(harness.store, fixedStartSeconds);
                // Kept in the harness so that the test can find the session folder through the
                // newest engine.
                harness.engines.push_back(engine);
                return std::shared_ptr<CaptureEngineDriving>(engine);
            },
        .process = [](RecordedSessionProcessor::Request) -> QCoro::Task<PipelineRunResult> {
            co_return PipelineRunResult{};
        },
        .makeTranscriber = [] { return std::shared_ptr<Transcribing>(); },
        .clock = harness.clock,
        .settingsProvider = [&] { return harness.settings; },
        .sessionStore = harness.store,
    });
    coordinator.setTitle("One");
    coordinator.toggle();
    ASSERT_TRUE(waitFor([&] { return coordinator.state() == RecordingState::recording(); }));
    for (const char* title : {"Two", "Three", "Four"})
        coordinator.setTitle(title);
    // Saved is reported only once the newest write has ended, so the manifest must hold "Four" by
    // then and not an earlier title.
    ASSERT_TRUE(waitFor([&] { return coordinator.titleSaveState() == NotesSaveState::saved(); }));
    EXPECT_EQ(harness.store.loadManifest(harness.engines.back()->dir()).meetingTitle,
              std::optional<std::string>("Four"));

    // A folder without a manifest fails the write with the store's own text.
    std::filesystem::remove(harness.engines.back()->dir() / "manifest.json");
    coordinator.setTitle("Five");
    ASSERT_TRUE(waitFor(
        [&] { return coordinator.titleSaveState().stateCase == NotesSaveState::Case::failed; }));
    EXPECT_TRUE(
        coordinator.titleSaveState().message.starts_with("The meeting title couldn't be saved. "))
        << coordinator.titleSaveState().message;
}

} // namespace
} // namespace sorvel
