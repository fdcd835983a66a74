#pragma once

#include "SorvelApp/Support/DictationHistoryEntry.hpp"
#include "SorvelApp/Support/DictationHistoryMode.hpp"
#include "SorvelApp/Support/DictationHistoryPendingSweep.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace sorvel {

class DictationHistoryStore;

// What the Dictation pane shows: a snapshot of the history store and two dictation settings as
// of the last refresh, plus the two history operations the pane offers. It watches nothing by
// itself; the pane decides when to refresh, and every operation ends with a refresh. Each
// property notifies only when its value really changed. GUI thread only; construction already
// reads the store (synchronous file reads).
class DictationPaneViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dictationEnabled READ dictationEnabled NOTIFY dictationEnabledChanged)
    Q_PROPERTY(QString triggerBadgeLabel READ triggerBadgeLabel NOTIFY triggerBadgeLabelChanged)
    Q_PROPERTY(bool showsPruneRetryLine READ showsPruneRetryLine NOTIFY showsPruneRetryLineChanged)

public:
    static constexpr const char* clearFailureText =
        "Couldn't finish clearing history \u2014 Sorvel keeps retrying.";
    static constexpr std::size_t entryLimit = 50;

    struct Request {
        DictationHistoryStore* store = nullptr; // must outlive the model
        std::function<bool()> dictationEnabled;
        std::function<QString()> triggerBadgeLabel;
    };

    explicit DictationPaneViewModel(Request request, QObject* parent = nullptr);

    bool dictationEnabled() const { return dictationEnabled_; }
    const QString& triggerBadgeLabel() const { return triggerBadgeLabel_; }
    const DictationHistoryMode& mode() const { return mode_; }
    const std::vector<DictationHistoryEntry>& entries() const { return entries_; }
    const std::optional<DictationHistoryPendingSweep>& pendingSweep() const {
        return pendingSweep_;
    }
    bool showsPruneRetryLine() const { return showsPruneRetryLine_; }
    const std::optional<QString>& clearErrorMessage() const { return clearErrorMessage_; }

    // Re-reads every member from the providers and the store.
    void refresh();
    // The pane came into view: a retention pass, one more retry of pending sweeps, a refresh.
    void onAppear();
    // The user confirmed the clear dialog.
    void clearHistory();
    // "Retry" of the clear-error banner: the pending clear when there is one, else a new clear.
    void retryClear();

signals:
    void dictationEnabledChanged();
    void triggerBadgeLabelChanged();
    void modeChanged();
    void entriesChanged();
    void pendingSweepChanged();
    void showsPruneRetryLineChanged();
    void clearErrorMessageChanged();

private:
    static std::optional<QString> clearErrorMessage(bool markerIOFailed);

    DictationHistoryStore& store_;
    std::function<bool()> dictationEnabledProvider_;
    std::function<QString()> triggerBadgeLabelProvider_;
    bool dictationEnabled_ = false;
    QString triggerBadgeLabel_;
    DictationHistoryMode mode_;
    std::vector<DictationHistoryEntry> entries_;
    std::optional<DictationHistoryPendingSweep> pendingSweep_;
    bool showsPruneRetryLine_ = false;
    std::optional<QString> clearErrorMessage_;
};

} // namespace sorvel
