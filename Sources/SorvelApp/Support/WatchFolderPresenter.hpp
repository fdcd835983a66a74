#pragma once

#include "SorvelCore/WatchFolder/WatchFolderProgress.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace sorvel {

// What the user sees of watch-folder imports: the panel's progress line ("Processing voice
// note… (2 of 3)"), a failure banner naming the file until it is dismissed or replaced, and a
// notification per failure.
//
// The batch total is derived from successive `remaining` values and lives across reads: it
// grows when remaining + 1 exceeds it, never shrinks within a batch, and resets only at a read
// that sees no processing.
//
// GUI thread only; the two closures are called on it. Never fails.
class WatchFolderPresenter : public QObject {
    Q_OBJECT
public:
    using ProgressReader = std::function<WatchFolderProgress()>;
    using NotifyFailure = std::function<void(const QString& fileName, const QString& reason)>;

    WatchFolderPresenter(ProgressReader progress, NotifyFailure notifyFailure,
                         QObject* parent = nullptr);

    // Posts the watch-folder failure notification without waiting; the file and the reason go
    // only to the banner.
    static NotifyFailure productionNotifyFailure();

    static constexpr const char* waitingForVaultText =
        "Watch folder waiting for the vault to be connected";

    // The progress line; while nothing is processed, waitingForVaultText while the folder waits
    // for the vault, else none. Each read updates the batch total.
    std::optional<QString> panelStatusLine();
    std::optional<int> batchTotal() const { return batchTotal_; }
    std::optional<QString> failureBannerText() const { return failureBannerText_; }

    void reportFailure(const QString& fileName, const QString& reason);
    void dismissFailureBanner();

    // The watch folder lies in a vault that is not there: it is neither created nor watched.
    void setWaitingForVault(bool waiting);
    bool isWaitingForVault() const { return waitingForVault_; }

Q_SIGNALS:
    void batchTotalChanged();
    void failureBannerTextChanged();
    void waitingForVaultChanged();

private:
    ProgressReader progress_;
    NotifyFailure notifyFailure_;
    std::optional<int> batchTotal_;
    std::optional<QString> failureBannerText_;
    bool waitingForVault_ = false;
};

} // namespace sorvel
