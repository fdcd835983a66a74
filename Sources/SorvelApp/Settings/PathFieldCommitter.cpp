#include "SorvelApp/Settings/PathFieldCommitter.hpp"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>

namespace sorvel {

bool PathFieldCommitter::commitsOnFocusLoss(const FocusLoss& loss) {
    if (!loss.focusStaysInWindow)
        return false;
    switch (loss.reason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
        return true;
    // A click on "Choose…" (or its focus set by a program): its dialog answers for the field.
    case Qt::MouseFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::OtherFocusReason:
        return !loss.focusGoesToChooser;
    // Another window became active, a popup (the field's own context menu) or a menu bar took
    // the keyboard for a moment: the user has not left the field's editing.
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
    case Qt::NoFocusReason:
        return false;
    }
    return false;
}

PathFieldCommitter::PathFieldCommitter(Request request, QObject* parent)
    : QObject(parent), request_(std::move(request)) {
    request_.field->installEventFilter(this);
    connect(request_.field, &QLineEdit::returnPressed, this, [this] { commit(); });
}

void PathFieldCommitter::commit() {
    request_.commit(request_.field->text());
}

bool PathFieldCommitter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == request_.field) {
        if (event->type() == QEvent::FocusOut) {
            // Qt names the widget taking the focus before the field hears it lost it.
            const QWidget* taker = QApplication::focusWidget();
            const FocusLoss loss{
                .reason = static_cast<QFocusEvent*>(event)->reason(),
                .focusStaysInWindow =
                    taker != nullptr && taker->window() == request_.field->window(),
                .focusGoesToChooser = taker != nullptr && taker == request_.chooser,
            };
            if (commitsOnFocusLoss(loss))
                commit();
        } else if (event->type() == QEvent::Hide) {
            commit();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace sorvel
