#include "SorvelApp/Support/WatchFolderPresenter.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sorvel {
namespace {

struct Read {
    WatchFolderProgress progress;
    std::optional<std::string> line;
};

WatchFolderProgress processing(int remaining) {
    return {.isProcessing = true, .currentFileName = "memo.m4a", .remaining = remaining};
}

WatchFolderProgress pausedWithFilesLeft(int remaining) {
    return {.isProcessing = false, .currentFileName = std::nullopt, .remaining = remaining};
}

std::optional<std::string> text(const std::optional<QString>& value) {
    if (!value)
        return std::nullopt;
    return value->toStdString();
}

const std::string e = "\u2026";

struct Sequence {
    const char* name;
    std::vector<Read> reads;
};

TEST(WatchFolderPresenterTestHeadless, statusLineSequences) {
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
    };
    for (const Sequence& sequence : sequences) {
        WatchFolderProgress current;
        WatchFolderPresenter presenter([&] { return current; }, {});
        for (std::size_t index = 0; index < sequence.reads.size(); ++index) {
            current = sequence.reads[index].progress;
            EXPECT_EQ(text(presenter.panelStatusLine()), sequence.reads[index].line)
                << sequence.name << ", read " << index;
        }
    }
}

TEST(WatchFolderPresenterTestHeadless, batchTotalNotifiesOnlyOnChangeAndResetsWhenIdle) {
    WatchFolderProgress current = processing(2);
    WatchFolderPresenter presenter([&] { return current; }, {});
    QSignalSpy changed(&presenter, &WatchFolderPresenter::batchTotalChanged);
    EXPECT_EQ(presenter.batchTotal(), std::nullopt);
    (void)presenter.panelStatusLine();
    current = processing(1);
    (void)presenter.panelStatusLine();
    EXPECT_EQ(presenter.batchTotal(), 3);
    EXPECT_EQ(changed.count(), 1);
    current = WatchFolderProgress::idle();
    (void)presenter.panelStatusLine();
    (void)presenter.panelStatusLine();
    EXPECT_EQ(presenter.batchTotal(), std::nullopt);
    EXPECT_EQ(changed.count(), 2);
}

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
    const std::vector<std::pair<QString, QString>> expected = {
        {QStringLiteral("a.m4a"), QStringLiteral("The file is empty.")},
        {QStringLiteral("b.ogg"), QStringLiteral("Unsupported audio.")},
        {QStringLiteral("a.m4a"), QStringLiteral("Still empty.")},
    };
    EXPECT_EQ(notified, expected);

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
    WatchFolderPresenter presenter(
        [] { return WatchFolderProgress::idle(); },
        [&](const QString& file, const QString&) { failures.push_back(file); }, nullptr,
        [&](const QString& line) { wholeNotes.push_back(line); });
    presenter.reportFailure(QStringLiteral("memo.m4a"), QStringLiteral("Cut short."));
    presenter.reportFailure(QStringLiteral("b.ogg"), QStringLiteral("Unsupported audio."));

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
    EXPECT_EQ(wholeNotes.size(), 3u);
    EXPECT_EQ(failures.size(), 2u) << "no failure is told again";
}

} // namespace
} // namespace sorvel
