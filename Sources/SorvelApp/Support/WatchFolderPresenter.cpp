/*
 * Turns progress readings and per-file outcomes into the texts for the panel and the failure
 * banner, and passes notifications on. Progress is pulled: panelStatusLine() calls the reader
 * closure each time and folds the reading into the stored batch total. Failures, whole notes and
 * the waiting state are pushed in by the report and set methods. The banner text is derived from
 * the failure lines and has to be rebuilt whenever they change.
 */
#include "SorvelApp/Support/WatchFolderPresenter.hpp"

#include "SorvelApp/Support/ObservableProperty.hpp"
#include "SorvelApp/Support/RecordingNotifier.hpp"

#include <QStringList>

#include <algorithm>

namespace sorvel {

// Any of the three closures may be empty; each is tested before it is called.
WatchFolderPresenter::WatchFolderPresenter(ProgressReader progress, NotifyFailure notifyFailure,
                                           QObject* parent, NotifyWholeNote notifyWholeNote)
    : QObject(parent), progress_(std::move(progress)), notifyFailure_(std::move(notifyFailure)),
      notifyWholeNote_(std::move(notifyWholeNote)) {}

WatchFolderPresenter::NotifyFailure WatchFolderPresenter::productionNotifyFailure() {
    return [](const QString& fileName, const QString& reason) {
        // Fire and forget: the task runs on the GUI thread's event loop on its own.
        auto posting = [](QCoro::Task<bool> task) -> QCoro::Task<> { co_await std::move(task); };
        // The task is a by-value parameter of the coroutine, so it moves into the coroutine's
        // frame and lives until it finishes. Held in a capture instead, it would die with the
        // local lambda.
        posting(RecordingNotifier::postWatchFolderFailure(failureLine(fileName, reason)));
    };
}

WatchFolderPresenter::NotifyWholeNote WatchFolderPresenter::productionNotifyWholeNote() {
    return [](const QString& line) {
        auto posting = [](QCoro::Task<bool> task) -> QCoro::Task<> { co_await std::move(task); };
        posting(RecordingNotifier::postWatchFolderWholeNote(line));
    };
}

QString WatchFolderPresenter::wholeNoteLine(const QString& fileName) {
    return fileName + QStringLiteral(" is now one whole note with its rest");
}

QString WatchFolderPresenter::failureLine(const QString& fileName, const QString& reason) {
    return QStringLiteral("Couldn't process ") + fileName + QStringLiteral(": ") + reason;
}

std::optional<QString> WatchFolderPresenter::panelStatusLine() {
    const WatchFolderProgress progress = progress_ ? progress_() : WatchFolderProgress::idle();
    if (!progress.isProcessing) {
        // Dropping the total here lets the next batch start from its own count instead of the
        // larger total of the last one.
        assignAndNotify(this, batchTotal_, std::optional<int>{},
                        &WatchFolderPresenter::batchTotalChanged);
        if (waitingForVault_ == Waiting::no && progress.awaitingVault > 0)
            return waitingForVaultChoiceText(progress.awaitingVault);
        return waitingText(waitingForVault_);
    }
    // Every memo of the run counts, those done in earlier passes and those still arriving too.
    const int behind = std::max(progress.remaining, 0) + std::max(progress.waiting, 0);
    // The 1 is the memo in progress. With 1 finished, 1 remaining and none waiting, behind is 1
    // and the candidate 3, so the line reads "2 of 3".
    const int candidate = std::max(progress.finished, 0) + 1 + behind;
    // The first read of a batch has no stored total and takes the candidate. Later, with 3 stored
    // and a reading of 0 finished and 1 remaining, the candidate is only 2, the total stays 3 and
    // the current number is 3 - 1 = 2.
    const int total = std::max(candidate, batchTotal_.value_or(candidate));
    assignAndNotify(this, batchTotal_, std::optional<int>(total),
                    &WatchFolderPresenter::batchTotalChanged);
    // The total is at least behind + 1, so this lies between 1 and the total.
    const int current = total - behind;
    return QStringLiteral("Processing voice note\u2026 (%1 of %2)").arg(current).arg(total);
}

void WatchFolderPresenter::reportFailure(const QString& fileName, const QString& reason) {
    const QString line = failureLine(fileName, reason);
    const auto earlier = std::find_if(failureLines_.begin(), failureLines_.end(),
                                      [&](const auto& entry) { return entry.first == fileName; });
    // A repeated failure keeps its place: after a and then b failed, a new failure of a rewrites
    // the first line and the banner still lists a before b.
    if (earlier != failureLines_.end())
        earlier->second = line;
    else
        failureLines_.emplace_back(fileName, line);
    QStringList lines;
    for (const auto& entry : failureLines_)
        lines.append(entry.second);
    assignAndNotify(this, failureBannerText_, std::optional<QString>(lines.join(u'\n')),
                    &WatchFolderPresenter::failureBannerTextChanged);
    // Goes out for a repeated failure too, once the banner text has been assigned.
    if (notifyFailure_)
        notifyFailure_(fileName, reason);
}

void WatchFolderPresenter::reportWholeNote(const QString& fileName) {
    const auto earlier = std::find_if(failureLines_.begin(), failureLines_.end(),
                                      [&](const auto& entry) { return entry.first == fileName; });
    if (earlier != failureLines_.end()) {
        failureLines_.erase(earlier);
        QStringList lines;
        for (const auto& entry : failureLines_)
            lines.append(entry.second);
        // Removing the last line leaves no text at all rather than an empty string, so a reader
        // can tell "no banner" from a blank one.
        assignAndNotify(this, failureBannerText_,
                        lines.isEmpty() ? std::optional<QString>{}
                                        : std::optional<QString>(lines.join(u'\n')),
                        &WatchFolderPresenter::failureBannerTextChanged);
    }
    // Runs even if no line was found, for example because the banner was dismissed before the rest
    // of the memo arrived.
    if (notifyWholeNote_)
        notifyWholeNote_(wholeNoteLine(fileName));
}

QString WatchFolderPresenter::waitingForVaultChoiceText(int memos) {
    if (memos == 1)
        return QStringLiteral("A voice note waits until you choose a vault.");
    return QStringLiteral("%1 voice notes wait until you choose a vault.").arg(memos);
}

std::optional<QString> WatchFolderPresenter::waitingText(Waiting waiting) {
    // There is no default label, so a compiler that checks switches over enums can point out a new
    // Waiting value without a text.
    switch (waiting) {
    case Waiting::forDrive:
        return QString::fromUtf8(waitingForVaultText);
    case Waiting::forFolder:
        return QString::fromUtf8(waitingForVaultFolderText);
    case Waiting::forChosenFolder:
        return QString::fromUtf8(waitingForChosenVaultFolderText);
    case Waiting::no:
        break;
    }
    return std::nullopt;
}

void WatchFolderPresenter::setWaitingForVault(Waiting waiting) {
    assignAndNotify(this, waitingForVault_, waiting, &WatchFolderPresenter::waitingForVaultChanged);
}

void WatchFolderPresenter::dismissFailureBanner() {
    // The lines must go along with the text; otherwise the next failure would rebuild the banner
    // with the dismissed ones in it.
    failureLines_.clear();
    assignAndNotify(this, failureBannerText_, std::optional<QString>{},
                    &WatchFolderPresenter::failureBannerTextChanged);
}

} // namespace sorvel
