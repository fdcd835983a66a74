/*
 * Checks how watch folder progress becomes a status line, a failure banner and notices. The
 * presenter pulls its progress through a callback at every panelStatusLine() call, so the tests
 * set a shared variable, read the line and compare; the batch total comes out of those same reads,
 * which makes their order part of each case. Failures and whole notes go in through reportFailure
 * and reportWholeNote and come out as banner text and callbacks. The last test puts a real
 * coordinator behind the presenter, with simulated time and a processor that removes the files.
 */
#include "SorvelApp/Support/WatchFolderPresenter.hpp"
#include "SorvelCore/WatchFolder/FakeWatchFolderMonitor.hpp"
#include "SorvelCore/WatchFolder/WatchFolderCoordinator.hpp"
#include "SorvelCore/WatchFolder/WatchFolderLedger.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace sorvel {
namespace {

// One step of a sequence: the progress the presenter finds, then the line it must give. A nullopt
// line means no status line at all, which is not the same as an empty one.
struct Read {
    WatchFolderProgress progress;
    std::optional<std::string> line;
};

// Leaves `finished` and `waiting` at their defaults, so the total has to be worked out from
// `remaining` alone: a first read of processing(2) is this file plus two behind it, "1 of 3".
WatchFolderProgress processing(int remaining) {
    return {.isProcessing = true, .currentFileName = "memo.m4a", .remaining = remaining};
}

// A file of a run of passes: `finished` went before it, `remaining` are queued behind it and
// `waiting` are still arriving.
WatchFolderProgress inRun(int finished, int remaining, int waiting) {
    // The position is finished + 1 and the total is finished + 1 + remaining + waiting. For
    // inRun(81, 0, 118) that gives 82 of 81 + 1 + 0 + 118 = 200.
    return {.isProcessing = true,
            .currentFileName = "memo.m4a",
            .remaining = remaining,
            .finished = finished,
            .waiting = waiting};
}

// Differs from idle() in still having files queued. The status line must go away all the same,
// since nothing is being processed.
WatchFolderProgress pausedWithFilesLeft(int remaining) {
    return {.isProcessing = false, .currentFileName = std::nullopt, .remaining = remaining};
}

// Brings the presenter's QString to the type of the expected lines and keeps nullopt apart from an
// empty string.
std::optional<std::string> text(const std::optional<QString>& value) {
    if (!value)
        return std::nullopt;
    // toStdString() gives UTF-8, so the ellipsis in `e` matches only when narrow literals are
    // compiled as UTF-8 too.
    return value->toStdString();
}

const std::string e = "\u2026";

// The reads of a sequence share one presenter, so each expected line depends on the reads before
// it. Reordering or removing one changes what the later ones should say.
struct Sequence {
    const char* name;
    std::vector<Read> reads;
};

TEST(WatchFolderPresenterTestHeadless, statusLineSequences) {
    // Where `finished` is not given, the position is the remembered total less `remaining`: with a
    // total of 3 and 1 remaining it is 2. Three remaining would make that 0, so the batch restarts
    // as 1 of 4. An idle or paused read forgets the total, while without such a read a new single
    // file still shows as 3 of 3. In a run that carries `finished`, the count goes on even across
    // an idle read.
    const Sequence sequences[] = {
        {"idle", {{WatchFolderProgress::idle(), std::nullopt}}},
        {"a batch of three, then idle, then a batch of one",
         {{processing(2), "Processing voice note" + e + " (1 of 3)"},
          {processing(1), "Processing voice note" + e + " (2 of 3)"},
          {processing(0), "Processing voice note" + e + " (3 of 3)"},
          {WatchFolderProgress::idle(), std::nullopt},
          {processing(0), "Processing voice note" + e + " (1 of 1)"}}},
        {"remaining rises above the total",
         {{processing(2), "Processing voice note" + e + " (1 of 3)"},
          {processing(1), "Processing voice note" + e + " (2 of 3)"},
          {processing(3), "Processing voice note" + e + " (1 of 4)"},
          {processing(2), "Processing voice note" + e + " (2 of 4)"}}},
        {"a pause stops the batch",
         {{processing(2), "Processing voice note" + e + " (1 of 3)"},
          {pausedWithFilesLeft(2), std::nullopt},
          {processing(1), "Processing voice note" + e + " (1 of 2)"}}},
        {"the next batch starts before an idle read: the total carries over",
         {{processing(2), "Processing voice note" + e + " (1 of 3)"},
          {processing(0), "Processing voice note" + e + " (3 of 3)"},
          {processing(0), "Processing voice note" + e + " (3 of 3)"}}},
        {"200 dropped at once, 118 still arriving at the first pass: one count to the last",
         {{inRun(0, 81, 118), "Processing voice note" + e + " (1 of 200)"},
          {inRun(81, 0, 118), "Processing voice note" + e + " (82 of 200)"},
          {WatchFolderProgress::idle(), std::nullopt},
          {inRun(82, 117, 0), "Processing voice note" + e + " (83 of 200)"},
          {inRun(109, 90, 0), "Processing voice note" + e + " (110 of 200)"},
          {inRun(199, 0, 0), "Processing voice note" + e + " (200 of 200)"}}},
        {"memos dropped while no vault is chosen wait for one, told in the user's words",
         {{WatchFolderProgress{.awaitingVault = 1}, "A voice note waits until you choose a vault."},
          {WatchFolderProgress{.awaitingVault = 3}, "3 voice notes wait until you choose a vault."},
          {inRun(0, 0, 0), "Processing voice note" + e + " (1 of 1)"},
          {WatchFolderProgress::idle(), std::nullopt}}},
        {"more dropped while the run goes on join its count",
         {{inRun(0, 4, 0), "Processing voice note" + e + " (1 of 5)"},
          {inRun(1, 3, 10), "Processing voice note" + e + " (2 of 15)"},
          {inRun(14, 0, 0), "Processing voice note" + e + " (15 of 15)"}}},
    };
    for (const Sequence& sequence : sequences) {
        // The presenter holds a callback that refers to `current`, so assigning to it changes what
        // the next read sees. Both are made anew for each sequence, so no total leaks from one
        // case into the next.
        WatchFolderProgress current;
        WatchFolderPresenter presenter([&] { return current; }, {});
        for (std::size_t index = 0; index < sequence.reads.size(); ++index) {
            current = sequence.reads[index].progress;
            // One call per step only, as each call also updates the remembered total. EXPECT_EQ
            // goes on after a mismatch, so the name and index tell which step failed.
            EXPECT_EQ(text(presenter.panelStatusLine()), sequence.reads[index].line)
                << sequence.name << ", read " << index;
        }
    }
}

TEST(WatchFolderPresenterTestHeadless, batchTotalNotifiesOnlyOnChangeAndResetsWhenIdle) {
    WatchFolderProgress current = processing(2);
    WatchFolderPresenter presenter([&] { return current; }, {});
    // Must be listening before the first status line is read, because that read sets the total and
    // emits the first signal.
    QSignalSpy changed(&presenter, &WatchFolderPresenter::batchTotalChanged);
    // Constructing the presenter sets no total; reading the status line does.
    EXPECT_EQ(presenter.batchTotal(), std::nullopt);
    (void)presenter.panelStatusLine();
    // One file fewer remains, but the total stays 3, so this second read must not emit again.
    current = processing(1);
    (void)presenter.panelStatusLine();
    EXPECT_EQ(presenter.batchTotal(), 3);
    EXPECT_EQ(changed.count(), 1);
    // The first idle read clears the total and emits the second signal. The next one finds it
    // already cleared and adds none, so the count ends at 2, not 3.
    current = WatchFolderProgress::idle();
    (void)presenter.panelStatusLine();
    (void)presenter.panelStatusLine();
    EXPECT_EQ(presenter.batchTotal(), std::nullopt);
    EXPECT_EQ(changed.count(), 2);
}

// The banner holds one line per file name, in the order of first failure, while the callback hears
// of each report. The two are checked side by side because a repeated failure changes one and not
// necessarily the other.
TEST(WatchFolderPresenterTestHeadless, everyFailedFileKeepsItsLineAndEachFailureNotifies) {
    std::vector<std::pair<QString, QString>> notified;
    WatchFolderPresenter presenter(
        [] { return WatchFolderProgress::idle(); },
        [&](const QString& file, const QString& reason) { notified.emplace_back(file, reason); });
    QSignalSpy changed(&presenter, &WatchFolderPresenter::failureBannerTextChanged);
    EXPECT_EQ(presenter.failureBannerText(), std::nullopt);

    presenter.reportFailure(QStringLiteral("a.m4a"), QStringLiteral("The file is empty."));
    EXPECT_EQ(presenter.failureBannerText(),
              QStringLiteral("Couldn't process a.m4a: The file is empty."));
    presenter.reportFailure(QStringLiteral("b.ogg"), QStringLiteral("Unsupported audio."));
    EXPECT_EQ(presenter.failureBannerText(),
              QStringLiteral("Couldn't process a.m4a: The file is empty.\n"
                             "Couldn't process b.ogg: Unsupported audio."));
    // A file failing again keeps its place with its newer reason.
    presenter.reportFailure(QStringLiteral("a.m4a"), QStringLiteral("Still empty."));
    EXPECT_EQ(presenter.failureBannerText(),
              QStringLiteral("Couldn't process a.m4a: Still empty.\n"
                             "Couldn't process b.ogg: Unsupported audio."));
    // a.m4a stands here twice, with both of its reasons: notifications follow the reports one by
    // one and are not merged as the banner lines are.
    const std::vector<std::pair<QString, QString>> expected = {
        {QStringLiteral("a.m4a"), QStringLiteral("The file is empty.")},
        {QStringLiteral("b.ogg"), QStringLiteral("Unsupported audio.")},
        {QStringLiteral("a.m4a"), QStringLiteral("Still empty.")},
    };
    EXPECT_EQ(notified, expected);

    // The fourth report repeats the line b.ogg already has. Three of the four reports changed the
    // text, so the signal count stays at 3 while the notifications reach 4.
    presenter.reportFailure(QStringLiteral("b.ogg"), QStringLiteral("Unsupported audio."));
    EXPECT_EQ(changed.count(), 3) << "the same text again does not notify";
    EXPECT_EQ(notified.size(), 4u) << "every failure posts its own notification";

    // Dismissal clears every line; a later failure starts a banner of its own.
    presenter.dismissFailureBanner();
    EXPECT_EQ(presenter.failureBannerText(), std::nullopt);
    presenter.reportFailure(QStringLiteral("b.ogg"), QStringLiteral("Unsupported audio."));
    EXPECT_EQ(presenter.failureBannerText(),
              QStringLiteral("Couldn't process b.ogg: Unsupported audio."));
}

TEST(WatchFolderPresenterTestHeadless,
     aFileToldAsFailedThatBecameAWholeNoteIsToldSoAndLeavesTheBanner) {
    std::vector<QString> failures;
    std::vector<QString> wholeNotes;
    // The callback for whole notes is the fourth argument, after the one for failures and one left
    // null here.
    WatchFolderPresenter presenter(
        [] { return WatchFolderProgress::idle(); },
        [&](const QString& file, const QString&) { failures.push_back(file); }, nullptr,
        [&](const QString& line) { wholeNotes.push_back(line); });
    presenter.reportFailure(QStringLiteral("memo.m4a"), QStringLiteral("Cut short."));
    presenter.reportFailure(QStringLiteral("b.ogg"), QStringLiteral("Unsupported audio."));

    // Takes only the line with this file name out of the banner; the other failure has to stay.
    presenter.reportWholeNote(QStringLiteral("memo.m4a"));
    EXPECT_EQ(presenter.failureBannerText(),
              QStringLiteral("Couldn't process b.ogg: Unsupported audio."));
    EXPECT_EQ(wholeNotes,
              std::vector<QString>{QStringLiteral("memo.m4a is now one whole note with its rest")});

    // Told after the banner was dismissed, or for the last line, it leaves no banner behind.
    presenter.reportWholeNote(QStringLiteral("b.ogg"));
    EXPECT_EQ(presenter.failureBannerText(), std::nullopt);
    presenter.dismissFailureBanner();
    presenter.reportWholeNote(QStringLiteral("c.m4a"));
    EXPECT_EQ(presenter.failureBannerText(), std::nullopt);
    // memo.m4a, b.ogg and c.m4a each give a notice, although c.m4a never had a line in the banner.
    EXPECT_EQ(wholeNotes.size(), 3u);
    EXPECT_EQ(failures.size(), 2u) << "no failure is told again";
}

// Takes each memo out of the folder, as an import moves it to the Trash, after `during`.
class LeavingProcessor final : public WatchFileProcessing {
public:
    WatchFileOutcome process(const std::filesystem::path& file, const WatchFolderLedger&,
                             std::stop_token) override {
        // Runs before the removal, so the memo being heard is still in the folder when `during`
        // drops more files and asks for another pass. An empty function is skipped, as calling it
        // would throw.
        if (during)
            during();
        std::filesystem::remove(file);
        return WatchFileOutcome::processed(file);
    }
    // Set only after the coordinator exists, since the test's hook calls back into it.
    std::function<void()> during;
};

TEST(WatchFolderPresenterTestHeadless, memosDroppedInBurstsAreCountedFromTheFirstToTheLast) {
    // Ten memos lie ready, ten are still being copied at the first pass, and five more are
    // dropped while the fifth is heard. The panel reads the line at every change, so it sees the
    // folder idle between passes.
    test::TemporaryDirectory tmp{"burst"};
    const auto folder = tmp / "Watch";
    std::filesystem::create_directories(folder);
    const auto dropMemo = [&](const std::string& name) {
        test::writeTextFile(folder / name, "audio of " + name);
        // Lying there since yesterday: it has rested long enough.
        const std::timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                        {.tv_sec = ::time(nullptr) - 24 * 3600, .tv_nsec = 0}};
        // A failed ASSERT leaves only this lambda, not the test. UTIME_OMIT keeps the access time
        // as it is, so just the modification time moves back a day.
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / name).c_str(), times, 0), 0);
    };
    for (int i = 0; i < 10; ++i) {
        // The attributes callback below tells the two kinds apart by the start of the name, so the
        // "copying" prefix has to match there.
        dropMemo("ready " + std::to_string(i) + ".m4a");
        dropMemo("copying " + std::to_string(i) + ".m4a");
    }
    // Simulated time: it moves only when the coordinator sleeps, so waiting for files to settle
    // costs no real time. The sleep and clock callbacks must share this one variable.
    std::chrono::nanoseconds now{0};
    int calls = 0;
    const auto copiedAt = std::chrono::seconds(10);
    auto processor = std::make_shared<LeavingProcessor>();
    WatchFolderCoordinator coordinator(
        {.processor = processor,
         .ledger = std::make_shared<WatchFolderLedger>(tmp / "ledger"),
         .monitor = std::make_shared<FakeWatchFolderMonitor>(),
         .folder = [&] { return std::optional(folder); },
         .isPaused = [] { return false; },
         // A file being copied grows at every look until it is copied.
         .attributes =
             [&](const std::filesystem::path& file) {
                 // Until ten simulated seconds have passed, a "copying" file gets a larger extra
                 // at each look, say +1 and then +2, so no two looks agree and it does not count
                 // as settled. From then on its real size is reported, which stays the same.
                 auto snapshot = FileStability::liveAttributes(file);
                 if (snapshot && now < copiedAt && file.filename().string().starts_with("copying"))
                     snapshot->sizeBytes += ++calls;
                 return snapshot;
             },
         .stabilityIntervalSeconds = 2,
         .sleep = [&](std::chrono::nanoseconds d, std::stop_token) { now += d; },
         .clock = [&] { return now; },
         .log = [](const std::string&) {}});
    WatchFolderPresenter presenter([&] { return coordinator.progress(); }, {});
    std::vector<std::string> lines;
    // Reads the line inside the change callback, as the panel would. Idle moments give no line and
    // are left out, so `lines` holds the counted ones alone.
    coordinator.setOnProgressChange([&](const WatchFolderProgress&) {
        if (const auto line = presenter.panelStatusLine())
            lines.push_back(line->toStdString());
    });
    int heard = 0;
    processor->during = [&] {
        // Compares for equality so that the five extra memos are dropped once. Counting with >=
        // would add more files at every later memo and the run would not end.
        if (++heard != 5)
            return;
        for (int i = 0; i < 5; ++i)
            dropMemo("later " + std::to_string(i) + ".m4a");
        coordinator.scan(); // as the folder's monitor asks for a pass
    };

    // This call carries the whole run, the pass asked for from within it included: 10 ready, 10
    // copying and 5 later memos make the 25 lines expected below.
    coordinator.scan();

    // Has to be an ASSERT, because lines.back() below must not be called on an empty vector.
    ASSERT_EQ(lines.size(), 25u) << testing::PrintToString(lines);
    // Compares only the part before " of ", for example "(6", because the total may grow when the
    // later memos arrive. The position must go up by one each time, without a gap or a restart.
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(0, lines[i].find(" of ")),
                  "Processing voice note" + e + " (" + std::to_string(i + 1))
            << testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "Processing voice note" + e + " (25 of 25)");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

} // namespace
} // namespace sorvel
