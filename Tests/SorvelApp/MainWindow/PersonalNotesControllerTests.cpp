/*
 * Checks how a notes controller passes typed text to a per-session writer, closes a session with a
 * final flush, and holds on to that session when the flush fails. A fixture builds the controller
 * from lambdas that record writer, metadata and pasteboard calls, and tests steer it through plain
 * fields such as activity and metadataError. The usual order is make, beginSession, setText,
 * finalize; a failed finalize leaves a blocked session that retrySave or
 * continueWithoutUnsavedChanges resolves. A derived fixture runs the same controller on the core
 * writer, with a temporary folder and a clock moved by hand. Results that arrive through the event
 * loop are collected with test::awaitTask and test::waitFor.
 */
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/ThreadLatch.hpp"
#include "RecordingNotesWriter.hpp"
#include "SorvelApp/MainWindow/CoreNotesWriter.hpp"
#include "SorvelApp/MainWindow/NotesPaneView.hpp"
#include "SorvelApp/MainWindow/PersonalNotesController.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Notes/SessionNotes.hpp"
#include "SorvelCore/Support/ManualMonotonicClock.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace sorvel {
namespace {

using namespace std::chrono_literals;

using RecordingWriter = test::RecordingNotesWriter;

// Supplies the task that the flushMetadata lambda returns. That lambda has no co_ keyword, so it
// is a plain function and needs a ready-made task.
QCoro::Task<> noMetadata(std::filesystem::path) {
    co_return;
}

class PersonalNotesControllerTest : public ::testing::Test {
protected:
    // Replaces the controller, so a reference from an earlier call dangles. Tests that pass their
    // own factory leave writer null and writerDirs empty, because only the default factory fills
    // them.
    PersonalNotesController& make(NotesWriting::Factory factory = {}) {
        if (!factory)
            factory = [this](const std::filesystem::path& dir, NotesWriting::StateCallback) {
                writerDirs.push_back(dir);
                // The fixture shares ownership, so edits and flushes stay readable after the
                // controller lets the writer go. The next session's writer overwrites this field,
                // which is why some tests first copy the pointer.
                writer = std::make_shared<RecordingWriter>();
                return writer;
            };
        // Designated initializers must follow the order in which Inputs declares its members. The
        // lambdas read fixture fields at call time, so a test can change activity or metadataError
        // without building a new controller.
        controller = std::make_unique<PersonalNotesController>(PersonalNotesController::Inputs{
            .settings = settings,
            .recordingState = [this] { return activity; },
            .elapsedSeconds = [] { return 75LL; },
            .makeWriter = std::move(factory),
            .copyToPasteboard = [this](const QString& text) { copies.push_back(text); },
            .flushMetadata = [this](std::filesystem::path dir) -> QCoro::Task<> {
                // Recorded before the error check, so failed attempts count in metadataDirs too.
                metadataDirs.push_back(dir);
                // The throw leaves the lambda call itself, before any task exists, not a later
                // co_await on the task.
                if (!metadataError.empty())
                    throw SorvelError::captureFailed(metadataError);
                return noMetadata(dir);
            },
            .discardUnsavedMetadata = [this] { ++discards; },
        });
        return *controller;
    }

    std::shared_ptr<AppSettingsStore> settings =
        std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    MeetingActivity activity = MeetingActivity::recording;
    std::shared_ptr<RecordingWriter> writer;
    std::vector<std::filesystem::path> writerDirs;
    std::vector<std::filesystem::path> metadataDirs;
    std::vector<QString> copies;
    // Empty means the metadata flush succeeds; any other text becomes the message of the error
    // thrown.
    std::string metadataError;
    int discards = 0;
    // Declared last so that it is destroyed first, while the fields its lambdas refer to still
    // exist.
    std::unique_ptr<PersonalNotesController> controller;
};

// Text typed before the session is not sent to the writer: beginSession opens with a blank edit
// instead. Setting "x" twice then adds two edits but raises textChanged once.
TEST_F(PersonalNotesControllerTest, EveryAssignmentIsForwardedButOnlyChangesNotify) {
    auto& notes = make();
    notes.setText(QStringLiteral("before"));
    notes.beginSession("/sessions/a");
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->edits, std::vector<std::string>{""});

    QSignalSpy textSpy(&notes, &PersonalNotesController::textChanged);
    notes.setText(QStringLiteral("x"));
    notes.setText(QStringLiteral("x"));
    EXPECT_EQ(textSpy.count(), 1);
    EXPECT_EQ(writer->edits, (std::vector<std::string>{"", "x", "x"}));
}

// An empty writerDirs shows that the factory was not called at all, since typing alone opens no
// session.
TEST_F(PersonalNotesControllerTest, WithoutWriterTextStaysInMemory) {
    auto& notes = make();
    notes.setText(QStringLiteral("memo"));
    EXPECT_EQ(notes.text(), QStringLiteral("memo"));
    EXPECT_TRUE(writerDirs.empty());
}

TEST_F(PersonalNotesControllerTest, QuickEditsArriveInOrderBehindASlowHook) {
    auto& notes = make();
    notes.beginSession("/sessions/a");
    // Each link waits for the hook; the hook completes on later event-loop turns.
    int hookCalls = 0;
    // A zero timeout still needs the event loop, which the loop below does not run. All ten hooks
    // are therefore still pending when the edits are first counted.
    notes.setBeforeForwardingEdit([&hookCalls]() -> QCoro::Task<> {
        ++hookCalls;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(0);
        co_await test::nextTimeout(timer);
    });
    std::vector<std::string> expected{""};
    for (int i = 1; i <= 10; ++i) {
        notes.setText(QString::number(i));
        expected.push_back(std::to_string(i));
    }
    // The one edit is the opening blank, sent before the hook was installed. That is also why
    // eleven edits arrive in the end but the hook runs ten times.
    EXPECT_EQ(writer->edits.size(), 1u) << "edits overtook the hook";
    ASSERT_TRUE(test::waitFor([&] { return writer->edits.size() == 11; }));
    EXPECT_EQ(writer->edits, expected);
    EXPECT_EQ(hookCalls, 10);
}

TEST_F(PersonalNotesControllerTest, BeginSessionWhileBlockedChangesNothing) {
    auto& notes = make();
    notes.beginSession("/sessions/a");
    notes.setText(QStringLiteral("typed"));
    // Makes the writer's flush fail, so finalize returns false and the session becomes blocked.
    writer->flushError = "disk gone";
    EXPECT_FALSE(test::awaitTask(notes.finalize("/sessions/a")));
    // Kept separately because a second factory call would replace writer, and the last check must
    // look at the blocked session's own writer.
    auto blockedWriter = writer;
    notes.beginSession("/sessions/b");
    EXPECT_EQ(writerDirs.size(), 1u);
    EXPECT_EQ(notes.text(), QStringLiteral("typed"));
    // The cause itself, never the error's internal text form.
    EXPECT_EQ(notes.saveState(), NotesSaveState::failed("disk gone"));
    // Typing while blocked still reaches the blocked session's writer.
    notes.setText(QStringLiteral("typed more"));
    EXPECT_EQ(blockedWriter->edits.back(), "typed more");
}

TEST_F(PersonalNotesControllerTest, FinalizeFlushesAndReleasesTheWriter) {
    auto& notes = make();
    notes.beginSession("/sessions/a");
    notes.setText(QStringLiteral("final words"));
    // Holds the writer past finalize so that its flush count and edits can still be read.
    auto opened = writer;
    EXPECT_TRUE(test::awaitTask(notes.finalize("/sessions/a")));
    EXPECT_EQ(opened->flushes, 1);
    EXPECT_EQ(opened->edits.back(), "final words");
    EXPECT_EQ(metadataDirs, std::vector<std::filesystem::path>{"/sessions/a"});
    EXPECT_EQ(notes.lastSessionNotes(), QStringLiteral("final words"));
    EXPECT_FALSE(notes.isFinalizing());
    // Counted after finalize, so any growth would mean that later typing still reached the
    // finished session's writer.
    const auto editsBefore = opened->edits.size();
    notes.setText(QStringLiteral("after"));
    EXPECT_EQ(opened->edits.size(), editsBefore);
}

// With no session open, finalize still flushes metadata for the folder it is given and keeps the
// current text as the last session's notes.
TEST_F(PersonalNotesControllerTest, FinalizeWithoutWriterOnlyFlushesMetadata) {
    auto& notes = make();
    notes.setText(QStringLiteral("loose"));
    EXPECT_TRUE(test::awaitTask(notes.finalize("/sessions/x")));
    EXPECT_EQ(metadataDirs.size(), 1u);
    EXPECT_EQ(notes.lastSessionNotes(), QStringLiteral("loose"));
}

TEST_F(PersonalNotesControllerTest, MetadataFailureBlocksAndRetryResolves) {
    auto& notes = make();
    notes.beginSession("/sessions/a");
    // The writer's own flush succeeds here, so the metadata step alone is enough to block the
    // session, and its message reaches the pane unchanged.
    metadataError =
        "The meeting title belongs to a different recording. Keep your notes and retry.";
    EXPECT_FALSE(test::awaitTask(notes.finalize("/sessions/a")));
    EXPECT_EQ(notes.blockedSessionDir(), std::filesystem::path("/sessions/a"));
    EXPECT_EQ(notes.paneState(), NotesPaneState::saveFailed(QStringLiteral(
                                     "The meeting title belongs to a different recording. Keep "
                                     "your notes and retry.")));
    EXPECT_TRUE(writer) << "the writer stays open";

    // A retry that fails again replaces the stored cause and leaves the session blocked, so
    // retrying can be repeated.
    metadataError = "still wrong";
    EXPECT_FALSE(test::awaitTask(notes.retrySave()));
    EXPECT_EQ(notes.saveState(), NotesSaveState::failed("still wrong"));
    EXPECT_TRUE(notes.blockedSessionDir());

    metadataError.clear();
    EXPECT_TRUE(test::awaitTask(notes.retrySave()));
    EXPECT_FALSE(notes.blockedSessionDir());
    // retrySave takes no folder, so this path shows that it reuses the one remembered from the
    // failed finalize.
    EXPECT_EQ(metadataDirs.back(), std::filesystem::path("/sessions/a"));
}

TEST_F(PersonalNotesControllerTest, RetryAndContinueRefuseWhileNothingBlockedOrFinalizing) {
    auto& notes = make();
    // With nothing blocked, the retry returns false before it reaches the metadata flush.
    EXPECT_FALSE(test::awaitTask(notes.retrySave()));
    EXPECT_TRUE(metadataDirs.empty());

    notes.beginSession("/sessions/a");
    writer->flushError = "no";
    EXPECT_FALSE(test::awaitTask(notes.finalize("/sessions/a")));
    // Lets the retry below succeed once the hook releases it; otherwise the final check would fail
    // for the wrong reason.
    writer->flushError.clear();
    // A slow link keeps the retry in its finalizing phase.
    bool release = false;
    // The hook refers to the local release flag, so the retry has to finish before this test
    // returns.
    notes.setBeforeForwardingEdit([&release]() -> QCoro::Task<> {
        while (!release) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(1);
            co_await test::nextTimeout(timer);
        }
    });
    // A QCoro task starts running when it is called and returns at its first suspension, so
    // isFinalizing can be checked at once without awaiting.
    auto retry = notes.retrySave();
    ASSERT_TRUE(notes.isFinalizing());
    EXPECT_EQ(notes.paneState(), NotesPaneState::finalizing());
    // While the first retry is suspended, a second one is refused and giving up has no effect: no
    // discard is made and the session stays blocked.
    EXPECT_FALSE(test::awaitTask(notes.retrySave()));
    notes.continueWithoutUnsavedChanges();
    EXPECT_EQ(discards, 0);
    EXPECT_TRUE(notes.blockedSessionDir());
    release = true;
    EXPECT_TRUE(test::awaitTask(std::move(retry)));
}

TEST_F(PersonalNotesControllerTest, ContinueUnblocksKeepsTextAndShowsIt) {
    auto& notes = make();
    notes.beginSession("/sessions/a");
    notes.setText(QStringLiteral("first meeting"));
    // Leaves "first meeting" as the last saved notes, so the idle pane later has an older text it
    // could wrongly show.
    EXPECT_TRUE(test::awaitTask(notes.finalize("/sessions/a")));
    notes.beginSession("/sessions/b");
    notes.setText(QStringLiteral("second meeting"));
    writer->flushError = "gone";
    EXPECT_FALSE(test::awaitTask(notes.finalize("/sessions/b")));
    notes.continueWithoutUnsavedChanges();
    EXPECT_EQ(discards, 1);
    EXPECT_FALSE(notes.blockedSessionDir());
    EXPECT_EQ(notes.text(), QStringLiteral("second meeting"));
    activity = MeetingActivity::idle;
    // The notes just given up are the ones the idle pane shows, not the earlier meeting's.
    EXPECT_EQ(notes.paneState(), NotesPaneState::idle(QStringLiteral("second meeting")));
    // Copying follows the same choice as the idle pane, so both give the text that was given up.
    notes.copyNotes();
    EXPECT_EQ(copies, std::vector<QString>{QStringLiteral("second meeting")});
}

// A writer whose destruction waits, as the core's does for a write still due, until the test
// lets it go on; it records where and whether that destruction ran.
class SlowToCloseWriter : public RecordingWriter {
public:
    // Shared between test and writer so it outlives the writer and can be read after the
    // destructor has run. The flag is atomic because the destructor may run on another thread.
    struct Closing {
        test::ThreadLatch latch;
        std::atomic<bool> finished = false;
    };
    explicit SlowToCloseWriter(std::shared_ptr<Closing> closing) : closing_(std::move(closing)) {}
    // Blocks whichever thread drops the last reference. The flag is set after the hold, so seeing
    // it true means the wait is over.
    ~SlowToCloseWriter() override {
        closing_->latch.hold();
        closing_->finished = true;
    }

private:
    std::shared_ptr<Closing> closing_;
};

TEST_F(PersonalNotesControllerTest, GivingUpBlockedNotesClosesTheWriterOffTheGUIThread) {
    auto closing = std::make_shared<SlowToCloseWriter::Closing>();
    // The factory keeps no reference of its own, so nothing in the test delays the writer's
    // destruction once the controller gives it up.
    auto& notes = make([closing](const std::filesystem::path&, NotesWriting::StateCallback) {
        auto slow = std::make_shared<SlowToCloseWriter>(closing);
        slow->flushError = "disk stalled";
        return slow;
    });
    notes.beginSession("/sessions/a");
    notes.setText(QStringLiteral("typed while the disk stalled"));
    ASSERT_FALSE(test::awaitTask(notes.finalize("/sessions/a")));
    ASSERT_TRUE(notes.blockedSessionDir());

    bool queuedCallRan = false;
    // Queued, so it runs when waitFor below turns the event loop and not here. If the destructor
    // ran on the GUI thread, it would hold that thread and this call could not open the latch in
    // time. The flag therefore becomes true only if the event ran before the latch was passed.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&queuedCallRan, closing] {
            queuedCallRan = !closing->latch.passed();
            closing->latch.open();
        },
        Qt::QueuedConnection);
    notes.continueWithoutUnsavedChanges();
    EXPECT_FALSE(notes.blockedSessionDir());
    ASSERT_TRUE(test::waitFor([&] { return closing->finished.load(); }))
        << "the writer was closed, so its pending write ran";
    EXPECT_TRUE(queuedCallRan) << "the GUI thread ran an event while the writer was closing";
    EXPECT_FALSE(closing->latch.gaveUp());
    // Compares the thread that ran the destructor with the test's own, which is the GUI thread.
    EXPECT_NE(closing->latch.heldThread(), QThread::currentThread());
}

// Covers the pane without an open session: activity picks recording or processing, and idle shows
// notes only if they hold more than whitespace. The 75 is the fixture's fixed elapsedSeconds.
TEST_F(PersonalNotesControllerTest, PaneStateFollowsTheRules) {
    auto& notes = make();
    activity = MeetingActivity::recording;
    EXPECT_EQ(notes.paneState(), NotesPaneState::recording(75, NotesSaveState::idle()));
    activity = MeetingActivity::processing;
    EXPECT_EQ(notes.paneState(), NotesPaneState::processing(QString()));
    activity = MeetingActivity::idle;
    EXPECT_EQ(notes.paneState(), NotesPaneState::emptyIdle());
    notes.setText(QStringLiteral(" \n\t"));
    EXPECT_EQ(notes.paneState(), NotesPaneState::emptyIdle());
    notes.setText(QStringLiteral("draft"));
    EXPECT_EQ(notes.paneState(), NotesPaneState::idle(QStringLiteral("draft")));
    // Blank saved notes win over the current text.
    notes.setText(QStringLiteral("  "));
    // Stores the blank text as the last session's notes. From here the idle pane uses those and
    // ignores "later", whereas "draft" above was shown because nothing had been saved yet.
    EXPECT_TRUE(test::awaitTask(notes.finalize("/sessions/a")));
    notes.setText(QStringLiteral("later"));
    EXPECT_EQ(notes.paneState(), NotesPaneState::emptyIdle());
}

TEST_F(PersonalNotesControllerTest, ABlockedSessionKeepsItsCauseOverTheWritersLaterReports) {
    NotesWriting::StateCallback report;
    // Takes the state callback out of the factory so the test can report on the writer's behalf.
    make([&report](const std::filesystem::path&, NotesWriting::StateCallback onState) {
        report = std::move(onState);
        auto failing = std::make_shared<RecordingWriter>();
        failing->flushError = "x";
        return failing;
    });
    controller->beginSession("/sessions/a");
    EXPECT_FALSE(test::awaitTask(controller->finalize("/sessions/a")));
    // The writer's own later report changes its save line; the session stays blocked and the
    // pane still names why the final save failed.
    report(NotesSaveState::saved());
    // Waits because the report may be applied on a later event-loop turn. Afterwards saveState
    // says saved while paneState still gives "x", so the two must not be derived from one value.
    ASSERT_TRUE(test::waitFor([&] { return controller->saveState() == NotesSaveState::saved(); }));
    EXPECT_EQ(controller->paneState(), NotesPaneState::saveFailed(QStringLiteral("x")));
}

TEST_F(PersonalNotesControllerTest, FirstSendNoticeConditions) {
    auto& notes = make();
    // Whitespace alone does not count as notes, so there is nothing to give notice about.
    notes.setText(QStringLiteral("   \n"));
    EXPECT_FALSE(notes.showsFirstSendNotice());
    notes.setText(QStringLiteral("notes"));
    EXPECT_TRUE(notes.showsFirstSendNotice());
    activity = MeetingActivity::processing;
    EXPECT_FALSE(notes.showsFirstSendNotice());
    activity = MeetingActivity::recording;
    notes.dismissFirstSendNotice();
    EXPECT_FALSE(notes.showsFirstSendNotice());
    // Clears the seen flag set by the dismissal, so the include setting is the only thing left
    // that can hide the notice.
    settings->setHasSeenNotesFirstSendNotice(false);
    settings->setIncludePersonalNotesInSummary(false);
    EXPECT_FALSE(notes.showsFirstSendNotice());
    settings->setIncludePersonalNotesInSummary(true);
    // Turning the setting off here also marks the notice as seen, so switching it back on later
    // does not bring the notice back.
    notes.turnOffIncludeInSummary();
    EXPECT_FALSE(settings->includePersonalNotesInSummary());
    EXPECT_TRUE(settings->hasSeenNotesFirstSendNotice());
}

TEST_F(PersonalNotesControllerTest, DefaultCopyReplacesTheClipboardWithPlainText) {
    // Only settings is supplied, so copyNotes uses the controller's default pasteboard action. The
    // earlier "old" text proves that the clipboard was really replaced.
    PersonalNotesController notes({.settings = settings});
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    notes.setText(QStringLiteral("**bold** notes"));
    notes.copyNotes();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("**bold** notes"));
}

// The production writer on a real session folder, timed by a manual clock.
class RealWriterTest : public PersonalNotesControllerTest {
protected:
    PersonalNotesController& makeReal() {
        auto& notes = make(CoreNotesWriter::factory(clock));
        // Reads the state back through controller on each signal, so states holds the sequence
        // that a listener would see.
        QObject::connect(&notes, &PersonalNotesController::saveStateChanged,
                         [this] { states.push_back(controller->saveState()); });
        return notes;
    }

    void TearDown() override {
        // The writer's destruction waits for a debounced write still pending; only this thread
        // moves the clock, so bring every such write due first (a failed check may have left
        // one), while the session folder still exists.
        clock->advance(std::chrono::hours(1));
        // Members of this derived fixture are destroyed before those of its base. Without the
        // reset, the folder, clock and states would be gone while the controller and its writer
        // still existed.
        controller.reset();
    }

    // Delivers the writer's state reports posted so far.
    static void deliverReports() { QCoreApplication::sendPostedEvents(); }

    std::shared_ptr<ManualMonotonicClock> clock = std::make_shared<ManualMonotonicClock>();
    test::TemporaryDirectory folder{"notes"};
    std::vector<NotesSaveState> states;
};

TEST_F(RealWriterTest, DebouncedSaveAfterOneSecond) {
    auto& notes = makeReal();
    const auto dir = folder.path();
    notes.beginSession(dir);
    EXPECT_TRUE(SessionNotes::existingArtifacts(dir).empty()) << "beginSession wrote";
    // The first text may already go out with the session's opening blank edit, which the
    // writer stores at once; the debounce is measured on the edit after it.
    notes.setText(QStringLiteral("hello"));
    // The worker must already be waiting on the clock. Advancing sooner would move time before its
    // deadline was set, and it would then wait for another full second.
    clock->awaitWaiters();
    clock->advance(1s);
    // Both conditions are needed, because saved may also be reported for the opening blank edit
    // before "hello" is on disk.
    ASSERT_TRUE(test::waitFor([&] {
        return notes.saveState() == NotesSaveState::saved() && SessionNotes::load(dir) == "hello";
    }));

    notes.setText(QStringLiteral("hello world"));
    // The worker now waits for this edit's debounce: every report of earlier writes is posted.
    clock->awaitWaiters();
    // Drains the reports of earlier writes so that clearing states leaves an empty list for the
    // second edit.
    deliverReports();
    states.clear();
    clock->advance(500ms);
    // Once the worker is waiting again, it has handled the halfway point: 500 ms of the 1 s has
    // passed, so the file must still hold "hello" and no report may have arrived.
    clock->awaitWaiters();
    deliverReports();
    EXPECT_EQ(SessionNotes::load(dir), "hello") << "written before the debounce ran out";
    EXPECT_TRUE(states.empty());
    // Completes the second, 500 ms + 500 ms, and the write must now give exactly saving and then
    // saved.
    clock->advance(500ms);
    ASSERT_TRUE(test::waitFor([&] { return states.size() >= 2; }));
    EXPECT_EQ(states, (std::vector{NotesSaveState::saving(), NotesSaveState::saved()}));
    EXPECT_EQ(SessionNotes::load(dir), "hello world");

    // A blank text is written at once, without moving the clock.
    notes.setText(QStringLiteral("  "));
    ASSERT_TRUE(test::waitFor([&] {
        // Compares the raw bytes with the two spaces typed, which shows that blank text is stored
        // as it is and not trimmed.
        QFile file(QString::fromStdString(SessionNotes::notesURL(dir).string()));
        return file.open(QIODevice::ReadOnly) && file.readAll() == "  ";
    }));
}

// The clock is not moved before finalize, so "last line" reaches the disk only if finalize writes
// the pending edit itself.
TEST_F(RealWriterTest, FinalizeRightAfterTypingSavesWithoutTheDebounce) {
    auto& notes = makeReal();
    notes.beginSession(folder.path());
    notes.setText(QStringLiteral("last line"));
    EXPECT_TRUE(test::awaitTask(notes.finalize(folder.path())));
    EXPECT_EQ(SessionNotes::load(folder.path()), "last line");
}

TEST_F(RealWriterTest, MissingFolderBlocksAndRetrySavesOnceItIsBack) {
    auto& notes = makeReal();
    const auto dir = folder.path() / "session";
    std::filesystem::create_directory(dir);
    notes.beginSession(dir);
    // Removed after the session has begun, so the writer already holds a path that no longer
    // exists.
    std::filesystem::remove_all(dir);
    // While recording, the failed debounced write shows in the notes' save line only.
    notes.setText(QStringLiteral("precious"));
    clock->awaitWaiters();
    clock->advance(1s);
    ASSERT_TRUE(
        test::waitFor([&] { return notes.saveState().stateCase == NotesSaveState::Case::failed; }));
    ASSERT_EQ(notes.paneState().stateCase(), NotesPaneState::Case::recording);
    EXPECT_EQ(NotesPaneView::saveStateLabel(notes.paneState().save()),
              QStringLiteral("Save failed — your notes are still here."));
    // A failed debounced write does not block the session; the failed finalize below does.
    EXPECT_FALSE(notes.blockedSessionDir());

    EXPECT_FALSE(test::awaitTask(notes.finalize(dir)));
    ASSERT_EQ(notes.saveState().stateCase, NotesSaveState::Case::failed);
    EXPECT_EQ(notes.paneState(),
              NotesPaneState::saveFailed(QString::fromStdString(notes.saveState().message)));
    EXPECT_TRUE(notes.saveState().message.starts_with("Could not save meeting notes to "))
        << notes.saveState().message;
    // Even while recording, a blocked session outranks the recording state that the same activity
    // gave before finalize.
    activity = MeetingActivity::recording;
    EXPECT_EQ(notes.paneState().stateCase(), NotesPaneState::Case::saveFailed);

    // Restoring the folder is enough: the retry saves "precious" without it being typed again and
    // without moving the clock.
    std::filesystem::create_directory(dir);
    EXPECT_TRUE(test::awaitTask(notes.retrySave()));
    EXPECT_EQ(SessionNotes::load(dir), "precious");
}

} // namespace
} // namespace sorvel
