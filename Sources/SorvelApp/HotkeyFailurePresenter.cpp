/*
 * Tries the ways to show a start failure in turn and stops at the first that succeeds; an empty
 * callback is skipped.
 */
#include "SorvelApp/HotkeyFailurePresenter.hpp"

namespace sorvel {

HotkeyFailurePresenter::HotkeyFailurePresenter(OpenPanel openPanel,
                                               PostFailureNotification postFailureNotification)
    : openPanel_(std::move(openPanel)),
      postFailureNotification_(std::move(postFailureNotification)) {}

QCoro::Task<void> HotkeyFailurePresenter::surfaceStartFailure(
    QString message, std::optional<RecordingErrorAction> action, bool panelIsOpen) {
    if (panelIsOpen)
        co_return;
    // False means the panel could not be shown, which leaves the notification.
    if (openPanel_ && openPanel_())
        co_return;
    if (postFailureNotification_)
        co_await postFailureNotification_(std::move(message), action);
}

} // namespace sorvel
