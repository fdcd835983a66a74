#pragma once

#include "SorvelApp/Support/RecordingErrorAction.hpp"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace sorvel {

// Decides how an error that a shortcut toggle ended in reaches the user: nothing when the panel
// already shows it, the panel when it can be opened, else a start-failure notification.
//
// GUI thread only. The callbacks are fixed at construction.
class HotkeyFailurePresenter {
public:
    // True when the panel is now shown.
    using OpenPanel = std::function<bool()>;
    // Posts the failure (message, optional action).
    using PostFailureNotification = std::function<QCoro::Task<void>(
        QString message, std::optional<RecordingErrorAction> action)>;

    HotkeyFailurePresenter(OpenPanel openPanel, PostFailureNotification postFailureNotification);

    // Never fails; returns once the chosen way has been taken.
    QCoro::Task<void> surfaceStartFailure(QString message,
                                          std::optional<RecordingErrorAction> action,
                                          bool panelIsOpen);

private:
    const OpenPanel openPanel_;
    const PostFailureNotification postFailureNotification_;
};

} // namespace sorvel
