/*
 * Tests the writer that saves typed notes after a pause in typing. Most tests hand it a Recorder
 * in place of the disk write and a manual clock, so they decide when a write is due, how long it
 * lasts and whether it fails. An edit starts the interval, moving the clock makes the write due,
 * and the writer reports saving and then saved or failed to the Recorder. A final flush writes at
 * once on the caller's behalf, and destroying the writer brings pending work to an end. Waits for
 * the worker use real time, even where the writer's own time is manual.
 */
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Notes/SessionNotes.hpp"
#include "SorvelCore/Notes/SessionNotesWriter.hpp"
#include "SorvelCore/Support/ManualMonotonicClock.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

using namespace sorvel;
using namespace std::chrono_literals;
using sorvel::test::readTextFile;
using sorvel::test::TemporaryDirectory;

namespace {

constexpr std::uint64_t debounceNs = 200'000'000; // 0.2 s
constexpr std::uint64_t oneSecond = 1'000'000'000;

// Records each write and each state, and can hold a write open or make it fail.
class Recorder {
public:
    // The returned function keeps a pointer to this object, so the Recorder must outlive the
    // writer. The tests get this by declaring it first, since locals are destroyed in reverse
    // order.
    SessionNotesWriter::WriteOperation write() {
        return [this](const std::string& text, const std::filesystem::path&) {
            std::unique_lock lock(mutex_);
            ++running_;
            if (running_ > 1)
                overlapped_ = true;
            // Recorded before the wait below, so waitForWrites can see a write that is still being
            // held open.
            writes_.push_back({text, std::chrono::steady_clock::now()});
            changed_.notify_all();
            // Waiting releases the mutex. That is what lets a second write come in, find running_
            // at 2 and set overlapped_; with the mutex held throughout, an overlap could never
            // show.
            changed_.wait(lock, [this] { return !hold_; });
            --running_;
            // Decided after the hold ends. A write that fails has already been recorded, so it
            // counts in writes_ like any other.
            if (failuresLeft_ > 0) {
                --failuresLeft_;
                throw SorvelError::captureFailed("disk full");
            }
        };
    }
    SessionNotesWriter::StateCallback states() {
        return [this](const NotesSaveState& s) {
            std::lock_guard lock(mutex_);
            states_.push_back(s);
            changed_.notify_all();
        };
    }
    // Has to be switched off before the test ends, or a held write would never return. The
    // notification is what wakes it.
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        hold_ = on;
        changed_.notify_all();
    }
    void failNext(int count) {
        std::lock_guard lock(mutex_);
        failuresLeft_ = count;
    }
    // Waits for at least this many, with five seconds as the upper bound so a missing write fails
    // the test and does not hang it. The assertion leaves only this helper.
    void waitForWrites(size_t count) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 5s, [&] { return writes_.size() >= count; }));
    }
    void waitForStates(size_t count) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 5s, [&] { return states_.size() >= count; }));
    }
    // Copies under the lock, so the caller can compare the texts while the worker goes on
    // recording.
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& w : writes_)
            out.push_back(w.first);
        return out;
    }
    std::vector<NotesSaveState> stateList() {
        std::lock_guard lock(mutex_);
        return states_;
    }
    bool overlapped() {
        std::lock_guard lock(mutex_);
        return overlapped_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> writes_;
    std::vector<NotesSaveState> states_;
    int running_ = 0;
    int failuresLeft_ = 0;
    bool hold_ = false;
    bool overlapped_ = false;
};

} // namespace

TEST(SessionNotesWriter, NothingTypedMeansNothingWritten) {
    TemporaryDirectory dir("writer");
    // Has no lock of its own, so it is read only once the writer is gone.
    std::vector<NotesSaveState> states;
    {
        SessionNotesWriter writer(dir.path(), debounceNs,
                                  [&](const NotesSaveState& s) { states.push_back(s); });
        writer.finalFlush();
        // Blank text with nothing saved before it is no reason to write: the flush leaves the
        // state idle and creates no file.
        writer.edit("   \n");
        writer.finalFlush();
        EXPECT_EQ(writer.state(), NotesSaveState::idle());
    } // the worker has run everything that was due
    EXPECT_TRUE(states.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "notes.md"));
}

TEST(SessionNotesWriter, EditsWithinTheIntervalGiveOneWriteOfTheLatestText) {
    TemporaryDirectory dir("writer");
    Recorder rec;
    const auto clock = std::make_shared<ManualMonotonicClock>();
    {
        SessionNotesWriter writer(dir.path(), oneSecond, rec.states(), rec.write(), clock);
        writer.edit("a");
        clock->advance(500ms);
        writer.edit("ab");
        clock->advance(500ms); // the first edit's write would be due now
        // Without this wait the next check could pass merely because the worker had not yet looked
        // at the new time.
        clock->awaitWaiters();
        EXPECT_TRUE(rec.texts().empty());
        // The second edit at 500 ms moved the due time to 1500 ms. The clock now stands at 1499
        // ms, so there must still be no write.
        clock->advance(499ms);
        clock->awaitWaiters();
        EXPECT_TRUE(rec.texts().empty());
        clock->advance(1ms); // one interval after the second edit
        // One write reports two states, saving and saved.
        rec.waitForStates(2);
        EXPECT_EQ(rec.texts(), std::vector<std::string>{"ab"});
    } // the worker has run everything that was due
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"ab"});
    EXPECT_EQ(rec.stateList(),
              (std::vector<NotesSaveState>{NotesSaveState::saving(), NotesSaveState::saved()}));
}

TEST(SessionNotesWriter, BlankEditAfterAWriteIsStoredAtOnceOnDisk) {
    TemporaryDirectory dir("writer");
    Recorder rec;
    const auto clock = std::make_shared<ManualMonotonicClock>();
    SessionNotesWriter writer(dir.path(), debounceNs, rec.states(),
                              SessionNotesWriter::defaultWrite(), clock);
    writer.edit("agenda");
    // Writes although the clock has not moved, so a flush does not wait for the interval.
    writer.finalFlush();
    EXPECT_EQ(readTextFile(dir / "notes.md"), "agenda");
    writer.edit("");
    // Two writes with two states each make four.
    rec.waitForStates(4); // no time has passed on the writer's clock
    // The empty text has to replace the old one; otherwise the deleted agenda would come back at
    // the next load.
    EXPECT_EQ(readTextFile(dir / "notes.md"), "");
    EXPECT_EQ(SessionNotes::load(dir.path()), std::nullopt);
}

TEST(SessionNotesWriter, AnEditDuringAWriteIsWrittenAfterItNeverBeside) {
    TemporaryDirectory dir("writer");
    Recorder rec;
    const auto clock = std::make_shared<ManualMonotonicClock>();
    SessionNotesWriter writer(dir.path(), 10'000'000, rec.states(), rec.write(), clock);
    // Set before the edit, so the first write is sure to stay open while the second edit arrives.
    rec.hold(true);
    writer.edit("one");
    clock->advance(10ms);
    rec.waitForWrites(1);
    writer.edit("one two");
    clock->advance(10ms); // the second write is due but must wait
    EXPECT_EQ(rec.texts().size(), 1u);
    rec.hold(false);
    rec.waitForWrites(2);
    // A flush writes even if the text is already saved, so the number of writes is not fixed. That
    // is why only the first and last texts are compared below.
    writer.finalFlush();
    EXPECT_FALSE(rec.overlapped());
    const auto texts = rec.texts();
    EXPECT_EQ(texts.front(), "one");
    EXPECT_EQ(texts.back(), "one two");
}

TEST(SessionNotesWriter, FailureIsReportedAndFinalFlushRetries) {
    TemporaryDirectory dir("writer");
    Recorder rec;
    const auto clock = std::make_shared<ManualMonotonicClock>();
    SessionNotesWriter writer(dir.path(), 20'000'000, rec.states(), rec.write(), clock);
    rec.failNext(1);
    writer.edit("plan");
    clock->advance(20ms);
    rec.waitForStates(2);
    // The state carries the error with its case name, while the exception's own message is just
    // "disk full".
    const auto failed = NotesSaveState::failed("captureFailed(\"disk full\")");
    EXPECT_EQ(rec.stateList(), (std::vector<NotesSaveState>{NotesSaveState::saving(), failed}));
    EXPECT_EQ(writer.state(), failed);

    writer.finalFlush(); // the retry succeeds
    EXPECT_EQ(rec.stateList().back(), NotesSaveState::saved());

    // The text is already saved, yet the next flush writes it again and so meets this failure. A
    // flush reports it twice: it throws to the caller and also sets the failed state.
    rec.failNext(1);
    try {
        writer.finalFlush();
        FAIL() << "the failing flush did not throw";
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.message(), "disk full");
    }
    EXPECT_EQ(writer.state(), failed);
}

TEST(SessionNotesWriter, FinalFlushCancelsThePendingWriteAndWritesOnce) {
    TemporaryDirectory dir("writer");
    Recorder rec;
    const auto clock = std::make_shared<ManualMonotonicClock>();
    {
        SessionNotesWriter writer(dir.path(), 300'000'000, rec.states(), rec.write(), clock);
        writer.edit("draft");
        writer.edit("final");
        writer.finalFlush();
        // Checked right after the call: the flush returns only when its write has been made, and
        // it skips "draft".
        EXPECT_EQ(rec.texts(), std::vector<std::string>{"final"});
        clock->advance(450ms); // past the debounce: the cancelled write must not run
    }                          // the worker has run everything that was due
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"final"});
}

TEST(SessionNotesWriter, DebouncedWriteStillDueAtDestructionIsNotLost) {
    TemporaryDirectory dir("writer");
    {
        // No state callback is given here, and the writer runs on its default clock and writes to
        // the real disk.
        SessionNotesWriter writer(dir.path(), 50'000'000, nullptr);
        // The scope ends right after the edit, normally long before the 50 ms are over, so the
        // destructor has to see that the text is saved.
        writer.edit("last words");
    }
    EXPECT_EQ(readTextFile(dir / "notes.md"), "last words");
}
