/*
 * Holds a snapshot of the dictation history and its settings for a view, and signals the
 * properties that change. The actions follow one pattern: they work on the store first and then
 * call refresh, which reads everything again. A failed clear is the exception, as its message is
 * put in after that refresh.
 */
#include "SorvelApp/MainWindow/DictationPaneViewModel.hpp"

#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelApp/Support/ObservableProperty.hpp"

namespace sorvel {

// The store is kept by reference, so it must not be null and must outlive the model. Both
// providers are called at once by refresh and must be set.
DictationPaneViewModel::DictationPaneViewModel(Request request, QObject* parent)
    : QObject(parent), store_(*request.store),
      dictationEnabledProvider_(std::move(request.dictationEnabled)),
      triggerBadgeLabelProvider_(std::move(request.triggerBadgeLabel)) {
    refresh();
}

std::optional<QString> DictationPaneViewModel::clearErrorMessage(bool markerIOFailed) {
    if (!markerIOFailed)
        return std::nullopt;
    return QString::fromUtf8(clearFailureText);
}

void DictationPaneViewModel::refresh() {
    assignAndNotify(this, dictationEnabled_, dictationEnabledProvider_(),
                    &DictationPaneViewModel::dictationEnabledChanged);
    assignAndNotify(this, triggerBadgeLabel_, triggerBadgeLabelProvider_(),
                    &DictationPaneViewModel::triggerBadgeLabelChanged);
    assignAndNotify(this, mode_, store_.currentMode(), &DictationPaneViewModel::modeChanged);
    assignAndNotify(this, entries_, store_.recent(entryLimit),
                    &DictationPaneViewModel::entriesChanged);
    assignAndNotify(this, pendingSweep_, store_.pendingSweep(),
                    &DictationPaneViewModel::pendingSweepChanged);
    assignAndNotify(this, showsPruneRetryLine_, store_.showsPruneRetryWarning(),
                    &DictationPaneViewModel::showsPruneRetryLineChanged);
    // Derived from the store's flag alone, so this overwrites a message that clearHistory or
    // retryClear put in.
    assignAndNotify(this, clearErrorMessage_,
                    clearErrorMessage(store_.pendingClearMarkerIOFailed()),
                    &DictationPaneViewModel::clearErrorMessageChanged);
}

void DictationPaneViewModel::onAppear() {
    // Retention and retries can both remove entries, so they come before the refresh that reads
    // the list.
    store_.runRetentionPass();
    store_.retryPendingSweeps();
    refresh();
}

void DictationPaneViewModel::clearHistory() {
    const auto outcome = store_.clearAll();
    refresh();
    // Shown until the next refresh, which keeps it only while the store's flag is set.
    if (outcome.kind == DictationHistorySweepOutcome::Kind::markerIOFailed)
        assignAndNotify(this, clearErrorMessage_, clearErrorMessage(true),
                        &DictationPaneViewModel::clearErrorMessageChanged);
}

void DictationPaneViewModel::retryClear() {
    // Asks the store instead of the last snapshot, which may be out of date. A pending sweep that
    // belongs to turning history off is not a clear, so that case starts a new clearAll.
    const auto pending = store_.pendingSweep();
    std::optional<DictationHistorySweepOutcome> outcome;
    if (pending && pending->goal == DictationHistoryPendingSweep::Goal::clear)
        outcome = store_.retryPendingClear();
    else
        outcome = store_.clearAll();
    refresh();
    if (outcome && outcome->kind == DictationHistorySweepOutcome::Kind::markerIOFailed)
        assignAndNotify(this, clearErrorMessage_, clearErrorMessage(true),
                        &DictationPaneViewModel::clearErrorMessageChanged);
}

} // namespace sorvel
