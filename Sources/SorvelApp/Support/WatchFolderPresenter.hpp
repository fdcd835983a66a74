#pragma once

#include "SorvelCore/WatchFolder/WatchFolderProgress.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace sorvel {

// What the user sees of watch-folder imports: the panel's progress line ("Processing voice
// note… (2 of 3)"), a failure banner with one line per failed file until it is dismissed, and a
// notification per failure naming the file and the reason.
//
// The batch total is derived from successive progress values and lives across reads: it grows
// when the memos of the coordinator's run (finished + 1 + remaining + waiting) exceed it, never
// shrinks within a batch, and resets only at a read that sees no processing. The current number
// is the total less the memos behind the current one, so a run of many passes counts from its
// first memo to its last.
//
// GUI thread only; the two closures are called on it. Never fails.
class WatchFolderPresenter : public QObject {
    Q_OBJECT
public:
    using ProgressReader = std::function<WatchFolderProgress()>;
    using NotifyFailure = std::function<void(const QString& fileName, const QString& reason)>;
    // Told with wholeNoteLine once a file told as failed became one whole note after all.
    using NotifyWholeNote = std::function<void(const QString& line)>;

    WatchFolderPresenter(ProgressReader progress, NotifyFailure notifyFailure,
                         QObject* parent = nullptr, NotifyWholeNote notifyWholeNote = {});

    // Posts the watch-folder failure notification, telling the file and the reason, without
    // waiting.
    static NotifyFailure productionNotifyFailure();
    // Posts the notification that follows it once the file became a whole note, without waiting.
    static NotifyWholeNote productionNotifyWholeNote();

    // "Couldn't process <file>: <reason>", the one way a failed file is told.
    static QString failureLine(const QString& fileName, const QString& reason);
    // "<file> is now one whole note with its rest".
    static QString wholeNoteLine(const QString& fileName);

    // What the watch folder waits for, as the vault's judgement says: the vault's drive or share
    // (away, or not known to be there), the vault folder itself, missing on a disk that is
    // there, or the user's word on a vault path that now leads to another folder.
    enum class Waiting { no, forDrive, forFolder, forChosenFolder };

    static constexpr const char* waitingForVaultText =
        "Watch folder waiting for the vault to be connected";
    static constexpr const char* waitingForVaultFolderText =
        "Watch folder waiting for the missing vault folder";
    static constexpr const char* waitingForChosenVaultFolderText =
        "Watch folder waiting: vault folder changed";
    // The line of a folder that waits; none for one that does not.
    static std::optional<QString> waitingText(Waiting waiting);
    // The line while memos dropped into the folder wait because no vault is chosen: no failure,
    // they become notes once one is.
    static QString waitingForVaultChoiceText(int memos);

    // The progress line; while nothing is processed, waitingText while the folder waits for the
    // vault, else waitingForVaultChoiceText while memos wait for one to be chosen, else none.
    // Each read updates the batch total.
    std::optional<QString> panelStatusLine();
    std::optional<int> batchTotal() const { return batchTotal_; }
    std::optional<QString> failureBannerText() const { return failureBannerText_; }

    // Adds the file's line to the banner, or replaces the line of an earlier failure of the same
    // file, so files failing together are all told until the banner is dismissed.
    void reportFailure(const QString& fileName, const QString& reason);
    // The first part of a memo told as failed under that name became, with the rest its writer
    // added, one whole note: its banner line goes, and a notification says so.
    void reportWholeNote(const QString& fileName);
    void dismissFailureBanner();

    // The watch folder lies in a vault that is not there: it is neither created nor watched.
    void setWaitingForVault(Waiting waiting);
    bool isWaitingForVault() const { return waitingForVault_ != Waiting::no; }
    Waiting waitingForVault() const { return waitingForVault_; }

Q_SIGNALS:
    void batchTotalChanged();
    void failureBannerTextChanged();
    void waitingForVaultChanged();

private:
    ProgressReader progress_;
    NotifyFailure notifyFailure_;
    NotifyWholeNote notifyWholeNote_;
    std::optional<int> batchTotal_;
    std::optional<QString> failureBannerText_;
    // The banner's lines by file name, oldest first.
    std::vector<std::pair<QString, QString>> failureLines_;
    Waiting waitingForVault_ = Waiting::no;
};

} // namespace sorvel
