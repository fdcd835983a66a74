// The push-to-talk state machine with fakes and a manual clock: the hold-or-tap rule, the
// finish with its deliver-then-file order, the notice and restore tables, failures, the
// cancel and the accessibility gate.
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Dictation/DictationController.hpp"
#include "SorvelApp/Dictation/DictationFailurePresenter.hpp"
#include "SorvelApp/Dictation/TextInserting.hpp"
#include "SorvelApp/Feedback/AccessibilityAuthorizing.hpp"
#include "SorvelApp/Feedback/DictationIndicatorPresenting.hpp"
#include "SorvelApp/Support/DictationHistoryRecording.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Dictation/DictationAudioLifecycle.hpp"
#include "SorvelCore/Dictation/DictationRecording.hpp"
#include "SorvelCore/Dictation/DictationTranscribing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvel {
namespace {

using State = DictationState;
using Plan = InsertionPlan;
using Result = DictationHistoryRecordResult;

// Every collaborator in one place, writing what happens to one shared journal so the order of
// calls across them can be checked.
struct Journal {
    // Takes the lock because entries come from the test's thread and from the workers that run the
    // finish and the cancel.
    void add(std::string entry) {
        const std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so a test can walk it without holding the mutex and
    // without seeing later entries.
    std::vector<std::string> snapshot() {
        const std::lock_guard lock(mutex);
        return entries;
    }
    std::mutex mutex;
    std::vector<std::string> entries;
};

// A recorder whose stop can be held back. That freezes a finish or a cancel halfway, so a test can
// look at the state in between without racing the worker.
class FakeRecorder : public DictationRecording {
public:
    explicit FakeRecorder(Journal& journal) : m_journal(journal) {}
    // The entry is written before the error is thrown, so a failed start still leaves "start" in
    // the journal.
    void start() override {
        m_journal.add("start");
        // The check is needed: rethrowing a null exception_ptr is undefined behaviour.
        if (startError)
            std::rethrow_exception(startError);
    }
    // Blocks the calling thread while holdStop is set, and writes "stop" only once it is let go.
    // It therefore has to run on another thread than the one that calls releaseStop.
    std::optional<std::filesystem::path> stop() override {
        std::unique_lock lock(m_mutex);
        // The predicate also covers a release that came before the wait began: holdStop is then
        // false and the wait returns at once, so no wake-up can be lost.
        m_released.wait(lock, [&] { return !holdStop; });
        m_journal.add("stop");
        return file;
    }
    // Lets a waiting stop go on and leaves the flag cleared, so later stops pass freely until a
    // test sets holdStop again.
    void releaseStop() {
        {
            const std::lock_guard lock(m_mutex);
            holdStop = false;
        }
        m_released.notify_all();
    }

    std::exception_ptr startError;
    std::optional<std::filesystem::path> file = "/takes/one.wav";
    bool holdStop = false; // guarded by m_mutex once a stop may run

private:
    Journal& m_journal;
    std::mutex m_mutex;
    std::condition_variable m_released;
};

class FakeTranscriber : public DictationTranscribing {
public:
    explicit FakeTranscriber(Journal& journal) : m_journal(journal) {}
    // The path goes into the journal to show that the file from the recorder's stop is the one
    // transcribed. The stop token is ignored, so a request to stop does not cut this fake short.
    std::string transcribeToText(const std::filesystem::path& file, std::stop_token) override {
        m_journal.add("transcribe " + file.string());
        if (error)
            std::rethrow_exception(error);
        return text;
    }
    void prewarm(std::stop_token) override {}
    void release() override {}

    // The blanks at both ends are there to show that the text is delivered and filed untrimmed.
    std::string text = " hello world ";
    std::exception_ptr error;

private:
    Journal& m_journal;
};

class FakeInserter : public TextInserting {
public:
    explicit FakeInserter(Journal& journal) : m_journal(journal) {}
    Plan plan() override { return nextPlan; }
    // The brackets make leading and trailing blanks visible in the journal. The plan passed in is
    // not recorded; tests see its effect in the history entry and the notice.
    bool insert(const QString& text, const Plan&) override {
        m_journal.add("insert [" + text.toStdString() + "]");
        return posted;
    }
    void scheduleClipboardRestore() override { m_journal.add("restore"); }
    bool canPostPaste() const override { return pasteEverPossible; }
    Plan nextPlan = Plan::paste(Plan::PasteFocus::editable);
    // The result of a single insert, whereas pasteEverPossible says whether a paste can be posted
    // at all. The controller repeats its failure notice or gives it once depending on the latter.
    bool posted = true;
    bool pasteEverPossible = true;

private:
    Journal& m_journal;
};

// Writes the pill and the notices to the same journal as the recorder and the history, so a test
// can check when each appears relative to the audio and the filing.
class FakeIndicator : public DictationIndicatorPresenting {
public:
    explicit FakeIndicator(Journal& journal) : m_journal(journal) {}
    void showListening() override { m_journal.add("pill"); }
    void hide() override { m_journal.add("hide"); }
    void showNotice(const QString& text) override { m_journal.add("notice " + text.toStdString()); }

private:
    Journal& m_journal;
};

// Counts requests in a field and leaves the journal alone, so a test can demand an empty journal
// while access is being asked for.
class FakeAccessibility : public AccessibilityAuthorizing {
public:
    bool isTrusted() const override { return trusted; }
    void requestAccessAndDeepLink() override { ++requests; }
    bool trusted = true;
    int requests = 0;
};

class FakeLifecycle : public DictationAudioLifecycle {
public:
    explicit FakeLifecycle(Journal& journal) : m_journal(journal) {}
    void discard(const std::filesystem::path& file) const noexcept override {
        m_journal.add("discard " + file.string());
    }
    // The error's what() goes into the journal, so a test sees which failure the audio was kept
    // for. The empty result means no preserved path is reported back.
    std::optional<std::filesystem::path> preserve(const std::filesystem::path& file,
                                                  const std::exception& error) const override {
        m_journal.add("preserve " + file.string() + " " + error.what());
        return std::nullopt;
    }

private:
    Journal& m_journal;
};

class FakeHistory : public DictationHistoryRecording {
public:
    explicit FakeHistory(Journal& journal) : m_journal(journal) {}
    // Writes the entry whatever result is set, so a failed or switched-off history still shows
    // what the controller tried to file and under which outcome.
    Result record(const std::string& text, DictationOutcome outcome) override {
        m_journal.add("history [" + text + "] " + std::string(rawValue(outcome)));
        return result;
    }
    Result result = Result::saved();

private:
    Journal& m_journal;
};

// The order of the members matters. The fakes hold a reference to the journal, and the controller
// gets references to fakes and workers. Members are destroyed in reverse, so the controller goes
// first and the journal last.
class DictationControllerTest : public ::testing::Test {
protected:
    Journal journal;
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>(journal);
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>(journal);
    FakeInserter inserter{journal};
    FakeIndicator indicator{journal};
    FakeAccessibility accessibility;
    FakeLifecycle lifecycle{journal};
    FakeHistory history{journal};
    BackgroundWorkers workers;
    // The controller's clock in seconds. The lambda below reads it on each call, so a test makes
    // time pass by adding to it and needs no sleep.
    double now = 1000.0;
    DictationController controller{{.recorder = recorder,
                                    .transcriber = transcriber,
                                    .inserter = inserter,
                                    .indicator = indicator,
                                    .accessibility = accessibility,
                                    .lifecycle = lifecycle,
                                    .history = history,
                                    .workers = workers,
                                    .clock = [this] { return now; }}};

    // The release must come before the waits: a test that ends with a held stop would otherwise
    // hang here. Both tasks are awaited so that no worker still uses the fakes when the members
    // are destroyed.
    void TearDown() override {
        recorder->releaseStop();
        test::awaitTask(controller.waitForInFlightFinish());
        test::awaitTask(controller.waitForInFlightCancel());
    }

    // Press, hold for `seconds` on the manual clock, release; waits for the finish task.
    void dictate(double seconds = 0.5) {
        controller.handleTriggerDown();
        // The default of 0.5 is past the hold threshold, so the release finishes the take. A much
        // shorter hold would leave the controller listening, and no finish would start.
        now += seconds;
        controller.handleTriggerUp();
        test::awaitTask(controller.waitForInFlightFinish());
    }
};

// The decision is a static function of event, state and held, so it is checked without a
// controller or a clock.
TEST(DictationControllerRules, TheTriggerTable) {
    using Event = DictationController::TriggerEvent;
    using Outcome = DictationController::TriggerOutcome;
    struct Case {
        Event event;
        State state;
        bool held;
        Outcome expected;
    };
    // held makes a difference for a release while listening: false keeps the take running
    // hands-free, true ends it. The next press then ends a hands-free take. A press in
    // needsAccessibility is ignored by this table, although such a press can ask again or start;
    // that is handled apart from this decision.
    const std::vector<Case> cases = {
        {Event::keyDown, State::idle, false, Outcome::startedHold},
        {Event::keyDown, State::idle, true, Outcome::startedHold},
        {Event::keyDown, State::listening, false, Outcome::stoppedAndInsert},
        {Event::keyUp, State::listening, false, Outcome::toggledOn},
        {Event::keyUp, State::listening, true, Outcome::stoppedAndInsert},
        {Event::keyUp, State::idle, true, Outcome::ignored},
        {Event::keyDown, State::transcribing, false, Outcome::ignored},
        {Event::keyDown, State::inserting, false, Outcome::ignored},
        {Event::keyDown, State::cancelling, false, Outcome::ignored},
        {Event::keyDown, State::needsAccessibility, false, Outcome::ignored},
        {Event::keyUp, State::transcribing, true, Outcome::ignored},
    };
    for (const Case& c : cases) {
        // The three numbers identify the failing row, as the cases carry no name.
        EXPECT_EQ(DictationController::triggerDecision(c.event, c.state, c.held), c.expected)
            << static_cast<int>(c.event) << " " << static_cast<int>(c.state) << " " << c.held;
    }
}

// Notice and restore are checked row by row for the same plan and history result, because they
// must agree: in this table a restore never comes with a notice, and a text that a notice says is
// on the clipboard is not taken away again.
TEST(DictationControllerRules, TheNoticeAndRestoreTables) {
    const Plan editable = Plan::paste(Plan::PasteFocus::editable);
    const Plan unknown = Plan::paste(Plan::PasteFocus::unknown);
    const Plan secure = Plan::clipboardOnly(Plan::ClipboardOnlyReason::secureInput);
    const Plan noField = Plan::clipboardOnly(Plan::ClipboardOnlyReason::noEditableFocus);
    const Plan noTarget = Plan::clipboardOnly(Plan::ClipboardOnlyReason::noPasteTarget);
    // The reason "disk full" appears in none of the expected notices; the user is told only that
    // saving failed.
    const Result failed = Result::failed("disk full");
    const QString copied = "Text copied - paste manually";
    // An empty optional means that no notice is shown, which is not the same as a notice with
    // empty text.
    const std::optional<QString> none;
    const QString historyFailed = QString::fromUtf8(
        "Couldn't save to dictation history \u2014 your text stays on the clipboard.");
    const QString secureText = QString::fromUtf8(
        "Secure field \u2014 nothing was copied or pasted. Not saved to history.");
    struct Case {
        Plan plan;
        Result result;
        std::optional<QString> notice;
        bool restore;
    };
    // The history result weighs differently by plan. With historyOff an editable focus still gets
    // its restore, but an unknown one does not: if that paste missed, the clipboard would hold the
    // only copy. The secure rows all give the same notice, so the history result plays no part
    // there.
    const std::vector<Case> cases = {
        {editable, Result::saved(), none, true},
        {editable, Result::historyOff(), none, true},
        {editable, Result::excludedSecureInput(), none, true},
        {editable, failed, historyFailed, false},
        {unknown, Result::saved(), none, true},
        {unknown, Result::historyOff(),
         QString::fromUtf8("Dictation history is off \u2014 your text stays on the clipboard in "
                           "case the paste missed."),
         false},
        {unknown, Result::excludedSecureInput(), none, true},
        {unknown, failed, historyFailed, false},
        {secure, Result::saved(), secureText, false},
        {secure, Result::historyOff(), secureText, false},
        {secure, Result::excludedSecureInput(), secureText, false},
        {secure, failed, secureText, false},
        {noField, Result::saved(),
         QString::fromUtf8("Not in a text field \u2014 copied to your clipboard and saved in "
                           "Dictation history."),
         false},
        {noField, Result::historyOff(),
         QString::fromUtf8("Not in a text field \u2014 your text is on the clipboard."), false},
        {noField, Result::excludedSecureInput(), none, false},
        {noField, failed,
         QString::fromUtf8("Not in a text field \u2014 your text is on the clipboard. (Couldn't "
                           "save to history.)"),
         false},
        {noTarget, Result::saved(), copied, false},
        {noTarget, Result::historyOff(), copied, false},
        {noTarget, failed, copied + " (Couldn't save to history.)", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(DictationController::noticeText(c.plan, c.result), c.notice) << "case " << i;
        EXPECT_EQ(DictationController::shouldScheduleRestore(c.plan, c.result), c.restore)
            << "case " << i;
    }
    // The second argument says whether the keystroke was posted. A paste plan counts as pasted
    // only with true; with false it is filed like a plan that never meant to paste.
    EXPECT_EQ(DictationController::historyOutcome(editable, true), DictationOutcome::pasted);
    EXPECT_EQ(DictationController::historyOutcome(unknown, true), DictationOutcome::pasted);
    for (const Plan& plan : {editable, unknown})
        EXPECT_EQ(DictationController::historyOutcome(plan, false),
                  DictationOutcome::clipboardNoEditableFocus);
    // A missing field and a missing paste target share one outcome, so the history does not tell
    // them apart; the notices do.
    for (const Plan& plan : {noField, noTarget})
        EXPECT_EQ(DictationController::historyOutcome(plan, false),
                  DictationOutcome::clipboardNoEditableFocus);
}

TEST(DictationControllerRules, FailureTexts) {
    // Takes the error by value with its concrete type, so make_exception_ptr stores that type and
    // the message functions can tell a SorvelError from another exception.
    const auto ptr = [](auto error) { return std::make_exception_ptr(error); };
    // Which errors show their bare message depends on the step. captureFailed does when the
    // microphone starts, while modelUnavailable gets a prefix and its what() form there. In a
    // transcription modelUnavailable is the one shown bare. A runtime_error gets a prefix in both.
    EXPECT_EQ(DictationController::micStartErrorMessage(
                  ptr(SorvelError::captureFailed("The microphone is busy."))),
              "The microphone is busy.");
    EXPECT_EQ(DictationController::micStartErrorMessage(ptr(std::runtime_error("boom"))),
              "Could not start dictation: boom");
    EXPECT_EQ(
        DictationController::micStartErrorMessage(ptr(SorvelError::modelUnavailable("no model"))),
        "Could not start dictation: modelUnavailable(\"no model\")");
    EXPECT_EQ(DictationController::transcriptionErrorMessage(
                  ptr(SorvelError::modelUnavailable("The dictation model is missing."))),
              "The dictation model is missing.");
    EXPECT_EQ(DictationController::transcriptionErrorMessage(ptr(std::runtime_error("bad wav"))),
              "Dictation transcription failed: bad wav");
}

TEST_F(DictationControllerTest, AHoldDeliversTheTextExactlyAsTranscribedThenFilesIt) {
    int resets = 0;
    controller.onReset = [&] { ++resets; };
    // Holds the finish inside stop, so that transcribing can be observed after the release.
    // Without it the worker might be done before the check.
    recorder->holdStop = true;
    controller.handleTriggerDown();
    EXPECT_EQ(controller.state(), State::listening);
    EXPECT_EQ(controller.triggerDownAt(), 1000.0);
    // The press alone has called onReset, before anything was delivered.
    EXPECT_EQ(resets, 1);
    now += 0.5;
    controller.handleTriggerUp();
    EXPECT_EQ(controller.state(), State::transcribing);
    recorder->releaseStop();
    test::awaitTask(controller.waitForInFlightFinish());
    EXPECT_EQ(controller.state(), State::idle);
    // The whole order is fixed here. The audio is discarded once there is a transcript, the text
    // is inserted before it is filed, and the restore comes last because it depends on the
    // history's result.
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{
                                      "start", "pill", "hide", "stop", "transcribe /takes/one.wav",
                                      "discard /takes/one.wav", "insert [ hello world ]",
                                      "history [ hello world ] pasted", "restore"}));
}

TEST_F(DictationControllerTest, ExactlyTheThresholdCountsAsHeldAndJustBelowKeepsListening) {
    // A held stop keeps each finish in transcribing until the test lets it go.
    recorder->holdStop = true;
    controller.handleTriggerDown();
    // A tap just under the threshold: the press was at 1000.0, the release is at 1000.299, so the
    // take goes on hands-free.
    now += 0.299;
    controller.handleTriggerUp();
    EXPECT_EQ(controller.state(), State::listening);
    // The next press ends the hands-free take; its release finds it transcribing.
    controller.handleTriggerDown();
    EXPECT_EQ(controller.state(), State::transcribing);
    controller.handleTriggerUp();
    recorder->releaseStop();
    test::awaitTask(controller.waitForInFlightFinish());
    EXPECT_EQ(controller.state(), State::idle);

    // Set again because releaseStop cleared it for the first take.
    recorder->holdStop = true;
    now = 2000.0;
    controller.handleTriggerDown();
    // Built as the press time plus the threshold. Rounding matters at this limit: with a threshold
    // such as 0.3, the double 2000.3 minus 2000.0 comes out slightly below 0.3, so comparing the
    // difference could call this a tap, while comparing with the sum counts it as held.
    now = 2000.0 + DictationController::holdThreshold;
    controller.handleTriggerUp();
    EXPECT_EQ(controller.state(), State::transcribing);
}

TEST_F(DictationControllerTest, PressesWhileTranscribingAreIgnored) {
    recorder->holdStop = true;
    controller.handleTriggerDown();
    now += 1.0;
    controller.handleTriggerUp();
    controller.handleTriggerDown();
    controller.handleTriggerUp();
    // The release for Fn skips the time check, so it is tried as well; it must not start a second
    // finish.
    controller.handleHoldTriggerUp();
    EXPECT_EQ(controller.state(), State::transcribing);
    recorder->releaseStop();
    test::awaitTask(controller.waitForInFlightFinish());
    const auto entries = journal.snapshot();
    // One start and one stop in spite of the three further events: nothing was queued for later
    // either.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "start"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "stop"), 1);
}

// The same two events through handleTriggerUp would count as a tap of zero seconds and keep
// listening. handleHoldTriggerUp does not look at the time.
TEST_F(DictationControllerTest, TheFnReleaseAlwaysFinishesAHold) {
    recorder->holdStop = true;
    controller.handleTriggerDown();
    controller.handleHoldTriggerUp(); // no time passed: still a hold for Fn
    EXPECT_EQ(controller.state(), State::transcribing);
}

// A recorder that returns no path leaves nothing to transcribe or discard, so the finish goes
// straight back to idle. It is not treated as an error.
TEST_F(DictationControllerTest, NoFileEndsSilently) {
    recorder->file.reset();
    dictate();
    EXPECT_EQ(controller.state(), State::idle);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"start", "pill", "hide", "stop"}));
    EXPECT_FALSE(controller.lastError());
}

TEST_F(DictationControllerTest, ABlankTranscriptDiscardsTheAudioSilently) {
    // Only white space, so it counts as blank. The trimming serves this check alone; a text with
    // words in it keeps its blanks.
    transcriber->text = " \n\t ";
    dictate();
    const auto entries = journal.snapshot();
    // As the last entry it shows that no insert, history, notice or restore followed.
    EXPECT_EQ(entries.back(), "discard /takes/one.wav");
    EXPECT_EQ(controller.state(), State::idle);
}

TEST_F(DictationControllerTest, AFailedTranscriptionKeepsTheAudioAndReports) {
    transcriber->error =
        std::make_exception_ptr(SorvelError::modelUnavailable("The dictation model is missing."));
    std::vector<QString> errors;
    // The callback takes the message as text, while lastError keeps it for later reading. A
    // handler may read either one.
    controller.onError = [&](const QString& message) {
        EXPECT_EQ(controller.lastError(), message); // set before the callback
        errors.push_back(message);
    };
    dictate();
    EXPECT_EQ(errors, std::vector<QString>{"The dictation model is missing."});
    // The audio is preserved instead of discarded, so the dictation is not lost. The entry has the
    // what() form with the kind and quotes, where onError got the bare message.
    EXPECT_EQ(journal.snapshot().back(), "preserve /takes/one.wav modelUnavailable(\"The "
                                         "dictation model is missing.\")");
    EXPECT_EQ(controller.state(), State::idle);

    // The next successful start clears it.
    transcriber->error = nullptr;
    // The error is gone as soon as the press returns, before this take has produced any text.
    controller.handleTriggerDown();
    EXPECT_FALSE(controller.lastError());
}

TEST_F(DictationControllerTest, AMicrophoneThatWillNotStartReportsAndShowsNoPill) {
    recorder->startError = std::make_exception_ptr(
        SorvelError::captureFailed("The dictation audio recorder failed to start recording."));
    std::vector<QString> errors;
    controller.onError = [&](const QString& message) { errors.push_back(message); };
    // The failure is reported before this call returns, so there is no task to wait for.
    controller.handleTriggerDown();
    EXPECT_EQ(controller.state(), State::idle);
    EXPECT_EQ(errors,
              std::vector<QString>{"The dictation audio recorder failed to start recording."});
    // No "pill" entry: the indicator is shown only after the recorder has started, so a failed
    // start has nothing to hide.
    EXPECT_EQ(journal.snapshot(), std::vector<std::string>{"start"});
}

TEST_F(DictationControllerTest, ASecureFieldNeverReachesTheHistory) {
    inserter.nextPlan = Plan::clipboardOnly(Plan::ClipboardOnlyReason::secureInput);
    dictate();
    const auto entries = journal.snapshot();
    // rfind with position 0 looks at the start of the entry only, so it returns 0 exactly when the
    // entry begins with "history".
    for (const std::string& entry : entries)
        EXPECT_NE(entry.rfind("history", 0), 0u) << entry;
    // Being last, the notice also shows that no restore was asked for.
    EXPECT_EQ(entries.back(), "notice Secure field \u2014 nothing was copied or pasted. Not "
                              "saved to history.");
}

TEST_F(DictationControllerTest, NoWindowToPasteIntoIsFiledAsCopiedAndSaysSo) {
    // posted stays true in the fake, yet the take is filed as copied: a plan that leaves the text
    // on the clipboard is not a paste, whatever insert returns.
    inserter.nextPlan = Plan::clipboardOnly(Plan::ClipboardOnlyReason::noPasteTarget);
    dictate();
    const auto entries = journal.snapshot();
    // The sizes are unsigned, so with fewer than three entries size() - 3 would wrap to a huge
    // index. The assertion ends the test before that.
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[entries.size() - 3], "insert [ hello world ]");
    EXPECT_EQ(entries[entries.size() - 2], "history [ hello world ] clipboardNoEditableFocus");
    EXPECT_EQ(entries.back(), "notice Text copied - paste manually");
}

TEST_F(DictationControllerTest, AFailedHistoryWriteStillDeliversWithoutRestore) {
    history.result = Result::failed("disk full");
    dictate();
    const auto entries = journal.snapshot();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[entries.size() - 3], "insert [ hello world ]");
    // The paste was posted, so the outcome handed to the history is still pasted, even though
    // saving it fails.
    EXPECT_EQ(entries[entries.size() - 2], "history [ hello world ] pasted");
    EXPECT_EQ(entries.back(), "notice Couldn't save to dictation history \u2014 your text stays "
                              "on the clipboard.");
}

TEST_F(DictationControllerTest, APasteThatCouldNotBePostedSaysTheTextIsOnTheClipboard) {
    // The plan still says paste; only the keystroke fails. The notice is the last entry, so the
    // text is not taken off the clipboard by a restore.
    inserter.posted = false;
    dictate();
    EXPECT_EQ(journal.snapshot().back(),
              "notice Couldn't paste \u2014 your text is on the clipboard.");
}

// Whatever was planned, only a posted paste keystroke is filed as pasted: otherwise the text
// waits on the clipboard, and the history and the notice say so.
TEST_F(DictationControllerTest, OnlyAPostedPasteIsFiledAsPasted) {
    const Plan editable = Plan::paste(Plan::PasteFocus::editable);
    const Plan unknown = Plan::paste(Plan::PasteFocus::unknown);
    const std::string couldNotPaste = "notice Couldn't paste \u2014 your text is on the clipboard.";
    struct Case {
        Plan plan;
        bool posted;
        Result result;
        std::string filed;
        std::optional<std::string> notice;
    };
    // When the keystroke is not posted, its notice replaces the one for the history: the rows with
    // historyOff and with a failed save both expect couldNotPaste and nothing about the history.
    const std::vector<Case> cases = {
        {editable, true, Result::saved(), "pasted", std::nullopt},
        {unknown, true, Result::saved(), "pasted", std::nullopt},
        {editable, false, Result::saved(), "clipboardNoEditableFocus", couldNotPaste},
        {unknown, false, Result::saved(), "clipboardNoEditableFocus", couldNotPaste},
        {unknown, false, Result::historyOff(), "clipboardNoEditableFocus", couldNotPaste},
        {editable, false, Result::failed("disk full"), "clipboardNoEditableFocus", couldNotPaste},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        {
            // One controller serves all rows, so the journal is emptied before each take. dictate
            // has waited for the previous finish by then.
            const std::lock_guard lock(journal.mutex);
            journal.entries.clear();
        }
        // Plan, posted and result are set before the press, while no finish is running that could
        // read them.
        inserter.nextPlan = c.plan;
        inserter.posted = c.posted;
        history.result = c.result;
        dictate();
        std::vector<std::string> filed;
        std::vector<std::string> notices;
        for (const std::string& entry : journal.snapshot()) {
            if (entry.rfind("history ", 0) == 0)
                filed.push_back(entry);
            if (entry.rfind("notice ", 0) == 0)
                notices.push_back(entry);
        }
        // Compares the whole list, so a second filing of the same take would fail as well as a
        // wrong outcome.
        EXPECT_EQ(filed, std::vector<std::string>{"history [ hello world ] " + c.filed})
            << "case " << index;
        EXPECT_EQ(notices,
                  c.notice ? std::vector<std::string>{*c.notice} : std::vector<std::string>{})
            << "case " << index;
        const auto entries = journal.snapshot();
        // A restore is expected exactly for the posted rows, all of which have a saved history.
        // Without a posted keystroke the clipboard must keep the text.
        EXPECT_EQ(std::count(entries.begin(), entries.end(), "restore"), c.posted ? 1 : 0)
            << "case " << index;
    }
}

// With pasteEverPossible true each failed paste gives its notice again. With false every dictation
// would end the same way, so two takes give a single notice.
TEST_F(DictationControllerTest, WithoutAnyWayToPasteTheUserIsToldOnce) {
    inserter.posted = false;
    inserter.pasteEverPossible = false;
    dictate();
    dictate();
    const auto entries = journal.snapshot();
    EXPECT_EQ(std::count(entries.begin(), entries.end(),
                         "notice Couldn't paste \u2014 your text is on the clipboard."),
              1);
}

TEST_F(DictationControllerTest, CancelDiscardsOnlyWhileListening) {
    // Nothing has started yet, so this must not touch the recorder or the indicator.
    controller.cancelAndDiscard();
    EXPECT_TRUE(journal.snapshot().empty());

    // Keeps the cancel waiting in stop, so the cancelling state can be seen and a press can arrive
    // during it.
    recorder->holdStop = true;
    controller.handleTriggerDown();
    controller.cancelAndDiscard();
    EXPECT_EQ(controller.state(), State::cancelling);
    controller.handleTriggerDown(); // ignored until the cancel has ended
    EXPECT_EQ(controller.state(), State::cancelling);
    recorder->releaseStop();
    test::awaitTask(controller.waitForInFlightCancel());
    EXPECT_EQ(controller.state(), State::idle);
    // The take goes from stop straight to discard without being transcribed, and the single
    // "start" shows that the press during the cancel began nothing.
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"start", "pill", "hide", "stop",
                                                            "discard /takes/one.wav"}));
    // The cancel task is kept after it ended: waiting again ends at once.
    test::awaitTask(controller.waitForInFlightCancel());
}

TEST_F(DictationControllerTest, WithoutAccessibilityEveryPressAsksAndAGrantStartsOnThatPress) {
    accessibility.trusted = false;
    controller.handleTriggerDown();
    controller.handleTriggerDown();
    EXPECT_EQ(controller.state(), State::needsAccessibility);
    // Two presses and two requests: being in needsAccessibility already does not silence the
    // second.
    EXPECT_EQ(accessibility.requests, 2);
    // The gate comes before the recorder, so no audio was started and no pill was shown.
    EXPECT_TRUE(journal.snapshot().empty());
    accessibility.trusted = true;
    // This press checks the trust anew and starts at once; no extra press is used up to leave
    // needsAccessibility.
    controller.handleTriggerDown();
    EXPECT_EQ(controller.state(), State::listening);
}

TEST_F(DictationControllerTest, TrustLostWhileListeningDiscardsTheTake) {
    controller.handleTriggerDown();
    accessibility.trusted = false;
    // While listening, a press would normally end the take and insert it. Without trust it throws
    // the take away and asks for access instead.
    controller.handleTriggerDown();
    EXPECT_EQ(controller.state(), State::needsAccessibility);
    test::awaitTask(controller.waitForInFlightCancel());
    // The discard runs as a cancel task, but its end must not set the state to idle as an ordinary
    // cancel does. The state is therefore checked before and after the wait.
    EXPECT_EQ(controller.state(), State::needsAccessibility);
    EXPECT_EQ(journal.snapshot().back(), "discard /takes/one.wav");
    // The first press was trusted and asked for nothing, so the one request comes from the second.
    EXPECT_EQ(accessibility.requests, 1);
}

TEST(DictationFailurePresenterTest, ReportsOnlyChanges) {
    DictationFailurePresenter presenter;
    int changes = 0;
    QObject::connect(&presenter, &DictationFailurePresenter::changed, [&] { ++changes; });
    presenter.report("a");
    presenter.report("a");
    EXPECT_EQ(presenter.lastErrorText(), "a");
    presenter.clear();
    presenter.clear();
    EXPECT_FALSE(presenter.lastErrorText());
    // Four calls but two signals: the repeated report of "a" and the second clear change nothing.
    EXPECT_EQ(changes, 2);
}

} // namespace
} // namespace sorvel
