/*
 * Asks the focus object itself, through an input-method query event, whether it takes text, and
 * turns the answers into a FocusedElement.
 */
#include "SorvelApp/Platform/OwnWindowFocus.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodQueryEvent>

namespace sorvel {

FocusedElement OwnWindowFocus::focusedElement() {
    return classify(QGuiApplication::focusObject());
}

FocusedElement OwnWindowFocus::classify(QObject* focusObject) {
    if (focusObject == nullptr)
        return {.editability = FocusEditability::notEditable};
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImReadOnly | Qt::ImHints);
    // sendEvent() delivers synchronously, so the answers are in query when it returns. A property
    // the object leaves unanswered reads as false, so an object that ignores the event is not
    // editable.
    QCoreApplication::sendEvent(focusObject, &query);
    const bool takesText =
        query.value(Qt::ImEnabled).toBool() && !query.value(Qt::ImReadOnly).toBool();
    if (!takesText)
        return {.editability = FocusEditability::notEditable};
    const auto hints = static_cast<Qt::InputMethodHints>(query.value(Qt::ImHints).toInt());
    return {.editability = FocusEditability::editable,
            .secureInput = hints.testFlag(Qt::ImhHiddenText)};
}

} // namespace sorvel
